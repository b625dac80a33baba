// tolvane monitor as a field engineer runs it, a third device on the line. On a bus of ptys, a
// control polls simulators that answer at line timing (--pace), one dropping, one damaging and
// one refusing requests: every exchange is paired as the control lived it, --slave keeps only
// the slaves asked for, --stats sums them up, and the monitor's capture gives each frame the
// master's direction. On a pty of its own, a writer that holds the line's gaps plays a recorded
// stretch with frames back to back in one burst, a reply that never comes, a damaged reply, an
// exception and a reply to nobody; the monitor says each, and ends when the line is hung up.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "slave/Slave.h"
#include "support/ChildProcess.h"
#include "support/Hex.h"
#include "support/LineRig.h"
#include "support/Pty.h"
#include "support/PtyBus.h"
#include "support/ScratchFolder.h"
#include "support/Tshark.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using testing::ChildProcess;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::Hex;

const std::string kTolvane = std::string(TOLVANE_BINARY_DIR) + "/tolvane";
const std::string kSettings = "9600,N,8,1";

// Starts `tolvane monitor` and waits until it says it listens.
std::unique_ptr<ChildProcess> Monitor(const std::string& device, std::vector<std::string> options) {
  std::vector<std::string> argv = {kTolvane, "monitor", device, "--settings", kSettings};
  argv.insert(argv.end(), options.begin(), options.end());
  auto child = std::make_unique<ChildProcess>(argv);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (child->Errors().find("listening on") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    child->ReadLine(50ms);
  }
  EXPECT_THAT(child->Errors(),
              HasSubstr("tolvane monitor: listening on " + device + " at " + kSettings + "\n"));
  return child;
}

// The lines printed so far, each without its time; round trips kept in `roundTrips` and shown
// as "rtt".
std::vector<std::string> Lines(const std::string& output,
                               std::vector<double>* roundTrips = nullptr) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  static const std::regex rtt(" rtt=([0-9.]+)ms");
  for (std::string line; std::getline(in, line);) {
    line = line.substr(line.find(' ') + 1);
    std::smatch found;
    if (std::regex_search(line, found, rtt) && roundTrips)
      roundTrips->push_back(std::stod(found[1]));
    lines.push_back(std::regex_replace(line, rtt, " rtt"));
  }
  return lines;
}

TEST(MonitorCommand, EveryExchangeOnABusIsPairedAsTheMasterLivedIt) {
  testing::ScratchFolder folder("monitor");
  testing::PtyBus bus(6);
  std::vector<std::unique_ptr<ChildProcess>> slaves;
  for (const auto& [id, fault] : {std::pair{"1", std::vector<std::string>{"--drop", "3"}},
                                  std::pair{"2", std::vector<std::string>{"--exception", "2"}},
                                  std::pair{"3", std::vector<std::string>{"--corrupt", "2"}}}) {
    std::vector<std::string> argv = {kTolvane,     "slave",   "--device", bus.Path(std::stoi(id)),
                                     "--settings", kSettings, "--id",     id,
                                     "--pace",     "9600"};
    argv.insert(argv.end(), fault.begin(), fault.end());
    slaves.push_back(std::make_unique<ChildProcess>(argv));
  }
  const std::string pcap = folder.Path("monitor.pcapng");
  auto all = Monitor(bus.Path(4), {"--timeout", "300", "--pcap", pcap});
  auto some = Monitor(bus.Path(5), {"--timeout", "300", "--slave", "2-3", "--stats", "600"});

  posix::EpollLoop loop;
  testing::LineRig master(loop, bus.Path(0));
  master.Open(300);
  const auto Ask = [&](auto request) {
    master.events.events.clear();
    EXPECT_NE(request(), 0);
    EXPECT_TRUE(master.WaitIdle(loop));
    return master.events.events.empty() ? std::int16_t{-1} : master.events.events.back().commStatus;
  };
  // A simulator sets its device up after it starts: asked until it answers (an exception is
  // seen by the monitor only). Slave 1's first request and slave 3's first reply are these.
  for (const std::uint8_t id : {1, 3}) {
    for (int attempt = 0; attempt < 30; ++attempt) {
      if (Ask([&] { return master.control->FC04_ReadInputRegister_3X(id, 0, 1); }) ==
          kStatusGoodReply) {
        break;
      }
    }
  }
  for (int attempt = 0; attempt < 30; ++attempt) {
    Ask([&] { return master.control->FC04_ReadInputRegister_3X(2, 0, 1); });
    if (all->ReadLine(500ms).value_or("").find("slave=2 fc=4") != std::string::npos) break;
  }
  while (all->ReadLine(400ms)) {
  }

  EXPECT_EQ(Ask([&] { return master.control->FC03_ReadHoldingRegister_4X(1, 0, 3); }), 2000);
  EXPECT_EQ(Ask([&] { return master.control->FC06_PresetSingleRegister_4X(1, 5, 77); }), 2010);
  EXPECT_EQ(Ask([&] { return master.control->FC03_ReadHoldingRegister_4X(2, 0, 3); }), 2010);
  // Damaged, then resent and answered.
  EXPECT_EQ(Ask([&] { return master.control->FC04_ReadInputRegister_3X(3, 7, 2); }), 2000);
  const HostArray<bool> coils({true, false, true});
  EXPECT_EQ(Ask([&] { return master.control->FC0F_ForceMultiCoils_0X(1, 0, 3, coils); }), 2000);
  EXPECT_EQ(Ask([&] { return master.control->FC16_MaskWriteRegister_4X(1, 3, 0xF0, 1); }), 2000);
  master.control->FC05_ForceSingleCoil_0X(0, 3, true);  // a broadcast: the reply clock ends it
  master.WaitIdle(loop);
  EXPECT_EQ(Ask([&] { return master.control->FC03_ReadHoldingRegister_4X(1, 0, 1); }), 2000);
  master.control->ClosePort();

  // The last reply reaches the monitor through the bus after the master: its line is awaited
  // before the monitors are stopped.
  std::string printed;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (printed.find("count=1 rtt") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    if (const auto line = all->ReadLine(500ms)) printed += *line + "\n";
  }
  all->Signal(SIGTERM);
  some->Signal(SIGTERM);
  EXPECT_EQ(all->Wait(), 0) << all->Errors();
  EXPECT_EQ(some->Wait(), 0) << some->Errors();
  std::vector<double> roundTrips;
  printed += all->Output();
  EXPECT_THAT(Lines(printed, &roundTrips),
              ElementsAre("slave=1 fc=3 read-holding-registers addr=0 count=3 rtt ok",
                          "slave=1 fc=6 write-single-register addr=5 value=77 no-reply",
                          "slave=2 fc=3 read-holding-registers addr=0 count=3 rtt exception=2 "
                          "illegal-data-address",
                          "slave=3 fc=4 read-input-registers addr=7 count=2 rtt bad-crc",
                          "slave=3 fc=4 read-input-registers addr=7 count=2 rtt ok",
                          "slave=1 fc=15 write-multiple-coils addr=0 count=3 rtt ok",
                          "slave=1 fc=22 mask-write-register addr=3 and=0x00F0 or=0x0001 rtt ok",
                          "slave=0 fc=5 write-single-coil addr=3 value=on broadcast",
                          "slave=1 fc=3 read-holding-registers addr=0 count=1 rtt ok"))
      << printed;
  // At 9600 baud a paced reply starts no sooner than the request's 8 characters and the slave's
  // 3.5-character silence after them: 12 ms.
  for (const double ms : roundTrips) EXPECT_GE(ms, 12.0);

  // The filtered monitor shows slaves 2 and 3 only, and its figures at the end.
  std::vector<std::string> filtered;
  for (const std::string& line : Lines(some->Output())) {
    EXPECT_THAT(line, ::testing::ContainsRegex("^(stats )?slave=(2|3|all) ")) << line;
    if (line.starts_with("stats slave=")) filtered.push_back(line.substr(0, line.find(" rtt")));
  }
  EXPECT_THAT(filtered, ElementsAre(HasSubstr("slave=2 requests="), HasSubstr("slave=3 requests="),
                                    HasSubstr("slave=all requests=")));
  EXPECT_THAT(filtered[1], HasSubstr("bad-crc=1 exceptions=0"));

  // The capture, as tshark reads it: requests outbound, replies inbound, as the master sees them;
  // the damaged reply's CRC bad. (tshark leaves a broadcast's unit undecoded.)
  auto packets = testing::ReadWithTshark(TOLVANE_TSHARK, folder.Path("home"), pcap);
  ASSERT_GE(packets.size(), 16u);
  packets.erase(packets.begin(), packets.end() - 16);
  std::vector<std::string> seen;
  for (const auto& p : packets) {
    seen.push_back((p.direction == "0x00000002" ? "out " : "in ") + p.unit + " " + p.crc);
  }
  EXPECT_THAT(seen, ElementsAre("out 1 1", "in 1 1", "out 1 1", "out 2 1", "in 2 1", "out 3 1",
                                "in 3 0", "out 3 1", "in 3 1", "out 1 1", "in 1 1", "out 1 1",
                                "in 1 1", "out  ", "out 1 1", "in 1 1"));

  for (auto& slave : slaves) slave->Signal(SIGTERM);
}

ByteBuffer Framed(const std::string& hex) {
  ByteBuffer frame = Hex(hex);
  slave::AppendCrc(frame);
  return frame;
}

// As the monitor prints a frame: hexadecimal digits without spaces.
std::string Digits(const ByteBuffer& bytes) {
  std::string text = testing::HexOf(bytes);
  std::erase(text, ' ');
  return text;
}

ByteBuffer Joined(ByteBuffer a, const ByteBuffer& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A recorded stretch of line played onto a pty at its timing: each frame written at once, the
// silence after it held.
TEST(MonitorCommand, ARecordedStretchOfLineIsTold) {
  testing::Pty line;
  auto monitor = Monitor(line.SlavePath(), {"--timeout", "200"});
  const ByteBuffer read = Framed("05 03 00 10 00 02");
  const ByteBuffer readReply = Framed("05 03 04 00 01 00 02");
  const ByteBuffer write = Framed("05 06 00 08 12 34");
  const ByteBuffer nobody = Framed("09 03 02 00 07");
  ByteBuffer damaged = readReply;
  damaged[3] ^= 0xFF;
  const struct {
    ByteBuffer bytes;
    std::chrono::milliseconds silence;
  } recording[] = {
      {read, 20ms},
      {readReply, 20ms},
      {Joined(write, write), 20ms},  // a request and its echo back to back in one burst
      {read, 20ms},
      {Framed("05 83 02"), 20ms},
      {read, 20ms},
      {damaged, 20ms},
      {read, 300ms},  // and nothing, past the timeout
      {nobody, 20ms},
      {read, 20ms},
      {Joined(readReply, write), 20ms},  // the reply and the next request in one burst
      {write, 20ms},
  };
  auto due = std::chrono::steady_clock::now();
  for (const auto& frame : recording) {
    line.Write(frame.bytes);
    due += frame.silence;
    std::this_thread::sleep_until(due);  // the line's own silence, not a wait for anything
  }
  // The line is hung up, as an unplugged adapter: the monitor says so and ends.
  line.CloseMaster();
  EXPECT_EQ(monitor->Wait(), 1);
  EXPECT_THAT(monitor->Errors(), HasSubstr("has gone away"));
  std::vector<double> roundTrips;
  const std::string reads = "slave=5 fc=3 read-holding-registers addr=16 count=2";
  const std::string writes = "slave=5 fc=6 write-single-register addr=8 value=4660";
  EXPECT_THAT(
      Lines(monitor->Output(), &roundTrips),
      ElementsAre(reads + " rtt ok", writes + " rtt ok",
                  reads + " rtt exception=2 illegal-data-address", reads + " rtt bad-crc",
                  reads + " no-reply",
                  "slave=9 fc=3 read-holding-registers reply-to-nobody frame=" + Digits(nobody),
                  reads + " rtt ok", writes + " rtt ok"))
      << monitor->Output();
  ASSERT_EQ(roundTrips.size(), 6u);
  // Back to back, the echo began 8 characters of 1.04 ms after the request.
  EXPECT_DOUBLE_EQ(roundTrips[1], 8.3);
}

TEST(MonitorCommand, BadCommandLinesAndDevicesSayWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* said;
  } cases[] = {
      {{}, 2, "tolvane monitor: give the DEVICE to listen on\n"},
      {{"/dev/null", "--stats", "0"}, 2, "tolvane monitor: --stats: '0' is not a whole number"},
      {{"/nonexistent/ttyUSB9"},
       1,
       "tolvane monitor: Device not available: /nonexistent/ttyUSB9: "},
      {{"/dev/null"}, 1, "tolvane monitor: Device not available: /dev/null is not a serial port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> argv = {kTolvane, "monitor"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess child(argv);
    EXPECT_EQ(child.Wait(), c.status);
    EXPECT_THAT(child.Errors(), ::testing::StartsWith(c.said));
    EXPECT_EQ(child.Output(), "");
  }
  ChildProcess help({kTolvane, "monitor", "--help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_THAT(help.Output(), ::testing::StartsWith("usage: tolvane monitor DEVICE"));
  EXPECT_THAT(help.Output(), HasSubstr("reply-to-nobody"));
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
