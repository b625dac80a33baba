// Captures as Wireshark users open them: `tolvane run --pcap` against the simulator, read by
// Debian's tshark with DLT_USER0 mapped to its "mbrtu" dissector. Every packet of every request
// method decodes with its unit id, function code and a good CRC; damaged, split and exception
// replies show as such; the direction flags say which side sent each packet, from the master's
// capture and from the simulator's; a file cut inside a block reads up to the block before; a
// file that cannot be written is said once and the run goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "capture/Framing.h"
#include "support/ChildProcess.h"
#include "support/PcapngReader.h"
#include "support/ScratchFolder.h"
#include "support/Tshark.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::ChildProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadFileBytes;
using testing::ReadPcapng;
using ::testing::SizeIs;

const std::string kTolvane = std::string(TOLVANE_BINARY_DIR) + "/tolvane";
constexpr std::uint32_t kInbound = 1;
constexpr std::uint32_t kOutbound = 2;

using Decoded = testing::TsharkPacket;

struct TsharkCaptureTest : ::testing::Test {
  testing::ScratchFolder folder{"tshark"};

  std::vector<Decoded> Tshark(const std::string& file, std::string* errors = nullptr) {
    return testing::ReadWithTshark(TOLVANE_TSHARK, folder.Path("home"), file, errors);
  }

  // Runs `script` with tolvane run against `tolvane slave --pty` with `slaveOptions`, each with
  // its capture; returns run's output.
  std::string Run(const std::vector<std::string>& slaveOptions, const std::string& script,
                  const std::string& runPcap, const std::string& slavePcap = "") {
    std::vector<std::string> slaveArgs = {kTolvane, "slave", "--pty"};
    slaveArgs.insert(slaveArgs.end(), slaveOptions.begin(), slaveOptions.end());
    if (!slavePcap.empty()) slaveArgs.insert(slaveArgs.end(), {"--pcap", slavePcap});
    ChildProcess slave(slaveArgs);
    const auto announced = slave.ReadLine();
    EXPECT_TRUE(announced && announced->starts_with("PTY ")) << slave.Errors();
    if (!announced) return "";
    folder.Write("script.txt", "OpenPort\nRespondTimeOut = 300\n" + script);
    ChildProcess run({kTolvane, "run", "--com", "1=" + announced->substr(4), "--pcap", runPcap,
                      folder.Path("script.txt")});
    EXPECT_EQ(run.Wait(), 0) << run.Errors();
    EXPECT_EQ(run.Errors(), "");
    slave.Signal(SIGTERM);
    EXPECT_EQ(slave.Wait(), 0) << slave.Errors();
    return run.Output();
  }
};

const char* const kEveryMethod =
    "FC01_ReadCoilStatus_0X 1 0 10\nwait\n"
    "FC02_ReadInputStatus_1X 1 3 7\nwait\n"
    "FC03_ReadHoldingRegister_4X 1 0 3\nwait\n"
    "FC04_ReadInputRegister_3X 1 7 2\nwait\n"
    "FC05_ForceSingleCoil_0X 1 4 true\nwait\n"
    "FC06_PresetSingleRegister_4X 1 5 77\nwait\n"
    "FC0F_ForceMultiCoils_0X 1 0 3 [true,false,true]\nwait\n"
    "FC10_PresetMultiRegisters_4X 1 10 2 [300,-1]\nwait\n"
    "FC16_MaskWriteRegister_4X 1 3 0x00F0 0x0001\nwait\n"
    // Read holding register 0, its CRC written by hand: the control adds none.
    "DirectSendData [1,3,0,0,0,1,0x84,0x0A]\nwait 200\n";

TEST_F(TsharkCaptureTest, EveryRequestMethodDecodesBothWaysWithAGoodCrc) {
  const std::string run = folder.Path("run.pcapng");
  const std::string slave = folder.Path("slave.pcapng");
  Run({}, kEveryMethod, run, slave);
  const std::vector<std::string> functions = {"1", "2", "3", "4", "5", "6", "15", "16", "22", "3"};
  for (const auto& [file, query, reply] :
       {std::tuple{run, kOutbound, kInbound}, std::tuple{slave, kInbound, kOutbound}}) {
    SCOPED_TRACE(file);
    const auto packets = Tshark(file);
    ASSERT_THAT(packets, SizeIs(2 * functions.size()));
    const auto read = ReadPcapng(ReadFileBytes(file));
    ASSERT_THAT(read.packets, SizeIs(packets.size()));
    for (std::size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      const Decoded& p = packets[i];
      EXPECT_EQ(read.packets[i].flags, i % 2 == 0 ? query : reply);
      EXPECT_EQ(p.direction, i % 2 == 0 ? "0x0000000" + std::to_string(query)
                                        : "0x0000000" + std::to_string(reply));
      EXPECT_EQ(p.unit, "1");
      EXPECT_EQ(p.function, functions[i / 2]);
      EXPECT_EQ(p.crc, "1");
    }
  }
}

TEST_F(TsharkCaptureTest, ADamagedReplyShowsItsBadCrcBeforeTheResend) {
  const std::string file = folder.Path("corrupt.pcapng");
  Run({"--corrupt", "2"},
      "FC03_ReadHoldingRegister_4X 1 0 3\nwait\n"
      "FC03_ReadHoldingRegister_4X 1 0 3\nwait\n",
      file);
  const auto packets = Tshark(file);
  // Query, reply; query, damaged reply, the resent query, its reply.
  ASSERT_THAT(packets, SizeIs(6));
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packets[i].direction, i % 2 == 0 ? "0x00000002" : "0x00000001");
    EXPECT_EQ(packets[i].unit, "1");
    EXPECT_EQ(packets[i].function, "3");
    EXPECT_EQ(packets[i].crc, i == 3 ? "0" : "1");
  }
}

TEST_F(TsharkCaptureTest, AnExceptionReplyDecodesWithItsCode) {
  const std::string file = folder.Path("exception.pcapng");
  Run({"--exception", "2"}, "FC03_ReadHoldingRegister_4X 1 0 3\nwait\n", file);
  const auto packets = Tshark(file);
  ASSERT_THAT(packets, SizeIs(2));
  EXPECT_EQ(packets[1].direction, "0x00000001");
  EXPECT_EQ(packets[1].unit, "1");
  EXPECT_EQ(packets[1].function, "3");
  EXPECT_EQ(packets[1].exception, "2");
  EXPECT_EQ(packets[1].crc, "1");
}

// A reply the simulator writes in pieces with pauses longer than the frame gap arrives as several
// frames that together make the reply: the dissector finds the unit in the first and no good CRC
// in any. (Pieces the loop read together, on a busy machine, are one frame.)
TEST_F(TsharkCaptureTest, ASplitReplyArrivesInPiecesThatMakeTheReply) {
  const std::string file = folder.Path("split.pcapng");
  // Four replies: on a loaded machine the master may wake late for a pause and read two pieces
  // at once; that all eight pauses go unseen is not to be expected.
  std::string reads;
  for (int i = 0; i < 4; ++i) reads += "FC03_ReadHoldingRegister_4X 1 0 3\nwait\n";
  Run({"--split", "5"}, reads, file);
  const auto read = ReadPcapng(ReadFileBytes(file));
  const auto packets = Tshark(file);
  ASSERT_THAT(packets, SizeIs(read.packets.size()));
  std::size_t split = 0;
  for (std::size_t i = 0; i < read.packets.size();) {
    ASSERT_EQ(read.packets[i].flags, kOutbound);
    ByteBuffer reply;
    std::size_t pieces = 0;
    const std::size_t first = ++i;
    for (; i < read.packets.size() && read.packets[i].flags == kInbound; ++i, ++pieces) {
      reply.insert(reply.end(), read.packets[i].bytes.begin(), read.packets[i].bytes.end());
    }
    ASSERT_GE(pieces, 1u);
    EXPECT_EQ(reply.size(), 11u);
    EXPECT_TRUE(capture::CrcGood(reply));
    EXPECT_EQ(packets[first].unit, "1");
    if (pieces > 1) {
      ++split;
      for (std::size_t k = first; k < i; ++k) EXPECT_NE(packets[k].crc, "1") << k;
    } else {
      EXPECT_EQ(packets[first].crc, "1");
    }
  }
  EXPECT_GE(split, 1u) << "no reply came in pieces";
}

TEST_F(TsharkCaptureTest, AFileCutInsideABlockReadsUpToTheBlockBefore) {
  const std::string file = folder.Path("whole.pcapng");
  Run({}, kEveryMethod, file);
  ByteBuffer bytes = ReadFileBytes(file);
  const auto whole = ReadPcapng(bytes);
  ASSERT_THAT(whole.packets, SizeIs(20));
  // Keep the header blocks and seven packets, and half of the eighth.
  std::size_t cut = 0;
  ByteBuffer rest = bytes;
  for (int block = 0; block < 2 + 7; ++block) {
    cut += rest[cut + 4] | rest[cut + 5] << 8;
  }
  bytes.resize(cut + 20);
  const std::string cutFile = folder.Path("cut.pcapng");
  {
    std::ofstream out(cutFile, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  std::string errors;
  const auto packets = Tshark(cutFile, &errors);
  EXPECT_THAT(packets, SizeIs(7));
  EXPECT_THAT(errors, HasSubstr("cut short in the middle of a packet"));
  EXPECT_EQ(packets[6].function, "4");
}

TEST_F(TsharkCaptureTest, AFileThatCannotBeWrittenIsSaidOnceAndTheRunGoesOn) {
  for (const auto& [path, reason] :
       {std::pair{std::string("/dev/full"), "No space left on device"},
        std::pair{folder.Path("missing/run.pcapng"), "No such file or directory"}}) {
    SCOPED_TRACE(path);
    ChildProcess slave({kTolvane, "slave", "--pty"});
    const auto announced = slave.ReadLine();
    ASSERT_TRUE(announced.has_value());
    folder.Write("script.txt",
                 "OpenPort\nFC03_ReadHoldingRegister_4X 1 0 1\nwait\nsleep 100\n"
                 "FC03_ReadHoldingRegister_4X 1 0 1\nwait\n");
    ChildProcess run({kTolvane, "run", "--com", "1=" + announced->substr(4), "--pcap", path,
                      folder.Path("script.txt")});
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(std::count(run.Output().begin(), run.Output().end(), '\n'), 8) << run.Output();
    EXPECT_THAT(run.Output(), HasSubstr("TransactionID=2 CommStatus=2000"));
    EXPECT_EQ(std::count(run.Errors().begin(), run.Errors().end(), '\n'), 1) << run.Errors();
    EXPECT_THAT(run.Errors(), HasSubstr("tolvane run: --pcap " + path + ": "));
    EXPECT_THAT(run.Errors(), HasSubstr(reason));
    slave.Signal(SIGTERM);
    slave.Wait();
  }
}

// Over RFC 2217 the frames are the RTU bytes, not the Telnet session around them: no
// negotiation in either capture, and a 0xFF data byte (doubled on the wire) once.
TEST_F(TsharkCaptureTest, RfcTwoTwoOneSevenCapturesHoldTheFramesAlone) {
  const std::string run = folder.Path("run.pcapng");
  const std::string slave = folder.Path("slave.pcapng");
  ChildProcess server({kTolvane, "slave", "--rfc2217", "127.0.0.1:0", "--pcap", slave});
  const auto announced = server.ReadLine();
  ASSERT_TRUE(announced && announced->starts_with("RFC2217 ")) << server.Errors();
  folder.Write("script.txt",
               "OpenPort\nRespondTimeOut = 1000\n"
               "FC06_PresetSingleRegister_4X 1 2 255\nwait\n"
               "FC03_ReadHoldingRegister_4X 1 2 1\nwait\n");
  ChildProcess master({kTolvane, "run", "--com", "1=rfc2217://" + announced->substr(8), "--pcap",
                       run, folder.Path("script.txt")});
  EXPECT_EQ(master.Wait(), 0) << master.Errors();
  EXPECT_THAT(master.Output(), HasSubstr("TransactionID=2 CommStatus=2000 CommError=0 "
                                         "RegisterData=[255]"));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Errors();
  for (const std::string& file : {run, slave}) {
    SCOPED_TRACE(file);
    const auto packets = Tshark(file);
    ASSERT_THAT(packets, SizeIs(4));
    for (const Decoded& p : packets) {
      EXPECT_EQ(p.unit, "1");
      EXPECT_EQ(p.crc, "1");
    }
    const auto read = ReadPcapng(ReadFileBytes(file));
    EXPECT_EQ(read.packets[0].bytes, ByteBuffer({1, 6, 0, 2, 0, 0xFF, 0x68, 0x4A}));
  }
}

// The poller's capture holds every line, each its own interface named as the line: tshark tells
// the lines apart and decodes each one's exchanges with their own slave.
TEST_F(TsharkCaptureTest, APollCaptureHasAnInterfaceForEachLine) {
  const std::string file = folder.Path("poll.pcapng");
  std::vector<std::unique_ptr<ChildProcess>> slaves;
  std::string config;
  for (const auto& [line, id] : {std::pair{"north", "1"}, std::pair{"south", "2"}}) {
    slaves.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{kTolvane, "slave", "--pty", "--id", id}));
    const auto announced = slaves.back()->ReadLine();
    ASSERT_TRUE(announced && announced->starts_with("PTY ")) << slaves.back()->Errors();
    config += std::string("[[line]]\nname = \"") + line + "\"\nport = \"" + announced->substr(4) +
              "\"\ntimeout_ms = 1000\n[[line.device]]\nname = \"d\"\nslave = " + id +
              "\ninterval_ms = 100\n[[line.device.point]]\nname = \"r\"\ntable = \"holding\"\n"
              "address = 0\n";
  }
  folder.Write("poll.toml", config);
  ChildProcess poll({kTolvane, "poll", folder.Path("poll.toml"), "--once", "--pcap", file});
  ASSERT_EQ(poll.Wait(), 0) << poll.Errors();
  EXPECT_EQ(poll.Errors(), "");
  for (auto& slave : slaves) slave->Signal(SIGTERM);

  const auto packets = Tshark(file);
  const auto read = ReadPcapng(ReadFileBytes(file));
  ASSERT_THAT(packets, SizeIs(4));
  ASSERT_THAT(read.packets, SizeIs(4));
  for (const auto& [line, unit, interface] :
       {std::tuple{"north", "1", 0u}, std::tuple{"south", "2", 1u}}) {
    SCOPED_TRACE(line);
    std::vector<std::string> directions;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      if (packets[i].interface != line) continue;
      EXPECT_EQ(read.packets[i].interface, interface);
      EXPECT_EQ(packets[i].unit, unit);
      EXPECT_EQ(packets[i].function, "3");
      EXPECT_EQ(packets[i].crc, "1");
      directions.push_back(packets[i].direction);
    }
    EXPECT_THAT(directions, ElementsAre("0x00000002", "0x00000001"));
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
