// The serial component on a tty, where only a device shows it: bytes through PARMRK marking, reads
// of any size, hang-ups, exclusive opening in this process and others, devices that cannot be
// opened, rates and frame formats read back from the far end. The contract the port core keeps
// for every source is in PortCoreTest; system-call faults a pty cannot make are in
// DeviceSourceTest.
#include "tolvane/platform/posix/SerialPort.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "platform/posix/serial/Termios2.h"
#include "support/Pty.h"
#include "support/PtyPortFixture.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::posix {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using tolvane::testing::Pty;

constexpr std::int16_t kPort = 3;

ByteBuffer Counting(std::size_t size) {
  ByteBuffer bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

// Expects `call` to raise failure `number` whose text contains `text`.
template <typename Call>
void ExpectFailure(Call call, int number, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no failure raised";
  } catch (const RuntimeFailure& failure) {
    EXPECT_EQ(failure.Number(), number) << failure.Description();
    EXPECT_THAT(failure.Description(), HasSubstr(text));
  }
}

struct SerialPortTest : tolvane::testing::PtyPortFixture {
  std::unique_ptr<SerialPort> port;

  void SetUp() override { port = MakePort(); }

  std::unique_ptr<SerialPort> MakePort() {
    PortMap map;
    map.Map(kPort, line.SlavePath());
    auto made = std::make_unique<SerialPort>(loop, map);
    made->CommPort(kPort);
    made->Settings("19200,E,8,1");
    Record(*made);
    return made;
  }
  TermiosImage FarEndLine() {
    TermiosImage image;
    EXPECT_TRUE(ReadTermios(line.MasterFd(), image));
    return image;
  }
};

TEST_F(SerialPortTest, BytesGoOutAndComeInUnchangedIncludingFF) {
  port->PortOpen(true);
  ASSERT_TRUE(port->PortOpen());
  EXPECT_GE(port->CommID(), 0);

  const ByteBuffer frame = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD, 0xFF, 0x00, 0xFF};
  port->Output(frame);
  EXPECT_EQ(RunAndCollect(frame.size()), frame);

  // 0xFF arrives doubled under parity marking and 0xFF 0x00 looks like the start of a mark.
  const ByteBuffer reply = {0xFF, 0x00, 0xFF, 0xFF, 0x01, 0xFF};
  line.Write(reply);
  ASSERT_TRUE(RunUntil([&] { return port->InBufferCount() == reply.size(); }));
  EXPECT_EQ(port->Input(), reply);
  EXPECT_TRUE(port->Input().empty());
  EXPECT_TRUE(events.empty());  // RThreshold 0: no receive events
}

TEST_F(SerialPortTest, ReplyInPiecesOfAnySizeIsReadCompletely) {
  // Pieces around the size of one read, so that a full read, a short read and a read of one
  // byte each end a piece; the next piece must still be read.
  const std::vector<std::size_t> pieceSets[] = {
      {1, 1, 1}, {4095, 1}, {4096, 4096, 7}, {4097, 3}, {9000, 250, 12000}};
  port->PortOpen(true);
  for (const auto& pieces : pieceSets) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    ByteBuffer sent;
    for (const std::size_t size : pieces) {
      ByteBuffer piece = Counting(size);
      for (auto& byte : piece) byte ^= static_cast<std::uint8_t>(sent.size());  // no 0xFF pairs
      for (auto& byte : piece)
        if (byte == 0xFF) byte = 0xFE;
      line.Write(piece);
      sent.insert(sent.end(), piece.begin(), piece.end());
      // The loop takes this piece before the next one is written.
      ASSERT_TRUE(RunUntil([&] { return port->InBufferCount() == sent.size(); }));
    }
    loop.RunOnce(0ms);
    EXPECT_EQ(port->Input(), sent);
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(SerialPortTest, HangupAfterAPieceIsStillReported) {
  port->PortOpen(true);
  port->RThreshold(1);
  line.Write({0x01, 0x03, 0x14});
  ASSERT_TRUE(RunUntil([&] { return port->InBufferCount() == 3; }));
  line.Write({0x00, 0x01});
  line.CloseMaster();
  ASSERT_TRUE(RunUntil([&] {
    return std::find(events.begin(), events.end(), kCommErrorDeviceGone) != events.end();
  }));
  // The first piece stays; of the last, only what the kernel kept before the hangup.
  const ByteBuffer sent = {0x01, 0x03, 0x14, 0x00, 0x01};
  const ByteBuffer got = port->Input();
  ASSERT_GE(got.size(), 3u);
  ASSERT_LE(got.size(), sent.size());
  EXPECT_EQ(got, ByteBuffer(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(got.size())));
}

TEST_F(SerialPortTest, OpeningIsExclusiveInThisProcessAndOthers) {
  port->PortOpen(true);
  auto second = MakePort();
  ExpectFailure([&] { second->PortOpen(true); }, kDeviceNotAvailable,
                line.SlavePath() + " is in use");
  EXPECT_FALSE(second->PortOpen());
  EXPECT_EQ(second->CommID(), -1);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    try {
      EpollLoop childLoop;
      PortMap map;
      map.Map(kPort, line.SlavePath());
      SerialPort other(childLoop, map);
      other.CommPort(kPort);
      other.PortOpen(true);
    } catch (const RuntimeFailure& failure) {
      if (failure.Number() == kDeviceNotAvailable) code = 0;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process opened it";

  // The first opening is unharmed, and once it is closed the device opens again.
  port->Output({0x5A});
  EXPECT_EQ(RunAndCollect(1), ByteBuffer{0x5A});
  port->PortOpen(false);
  second->PortOpen(true);
  EXPECT_TRUE(second->PortOpen());
}

// The errno of a plain open (no lock) by an unprivileged process, 0 when it succeeds.
int UnprivilegedOpenError(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(255);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::_exit(fd < 0 ? errno : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST_F(SerialPortTest, ProgramsThatDoNotLockAreKeptOutUntilClose) {
  ASSERT_EQ(::chmod(line.SlavePath().c_str(), 0666), 0);
  ASSERT_EQ(UnprivilegedOpenError(line.SlavePath()), 0);
  port->PortOpen(true);
  EXPECT_EQ(UnprivilegedOpenError(line.SlavePath()), EBUSY);
  // The helper still holds the tty open, so the mark would outlive a plain close.
  port->PortOpen(false);
  EXPECT_EQ(UnprivilegedOpenError(line.SlavePath()), 0);
}

TEST_F(SerialPortTest, ReopeningAfterCloseWorksAndClosedPortRefusesIo) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    port->PortOpen(true);
    port->Output({static_cast<std::uint8_t>(round)});
    EXPECT_EQ(RunAndCollect(1), ByteBuffer{static_cast<std::uint8_t>(round)});
    port->PortOpen(false);
    EXPECT_FALSE(port->PortOpen());
    EXPECT_EQ(port->CommID(), -1);
  }
  port->PortOpen(false);  // closing a closed port is harmless
  ExpectFailure([&] { port->Output({1}); }, kPortNotOpen, "only when the port is open");
  ExpectFailure([&] { port->Input(); }, kPortNotOpen, "only when the port is open");
}

TEST_F(SerialPortTest, RefusedCallsNameTheProblemAndChangeNothing) {
  const std::pair<std::int16_t, const char*> badPorts[] = {{0, "0"}, {-1, "-1"}, {65, "65"}};
  for (const auto& [number, text] : badPorts) {
    ExpectFailure([&, number = number] { port->CommPort(number); }, kInvalidPortNumber,
                  std::string("Invalid port number ") + text);
    EXPECT_EQ(port->CommPort(), kPort);
  }
  ExpectFailure([&] { port->Settings("9600,,7,1"); }, kInvalidPropertyValue, "\"9600,,7,1\"");
  EXPECT_EQ(port->Settings(), "19200,E,8,1");
  ExpectFailure([&] { port->InputMode(2); }, kInvalidPropertyValue, "InputMode 2");
  ExpectFailure([&] { port->RThreshold(-1); }, kInvalidPropertyValue, "RThreshold -1");
  const auto defaultGap = port->OutputGap();
  ExpectFailure([&] { port->OutputGap(-1us); }, kInvalidPropertyValue, "OutputGap -1");
  EXPECT_EQ(port->OutputGap(), defaultGap);
  port->OutputGap(200us);
  ExpectFailure([&] { port->OutputGap(-5000us); }, kInvalidPropertyValue, "OutputGap -5000");
  EXPECT_EQ(port->OutputGap(), 200us);

  port->PortOpen(true);
  ExpectFailure([&] { port->PortOpen(true); }, kPortAlreadyOpen, line.SlavePath());
  ExpectFailure([&] { port->CommPort(4); }, kPortAlreadyOpen, line.SlavePath());
  EXPECT_EQ(port->CommPort(), kPort);
  ExpectFailure([&] { port->Settings("9600,X,8,1"); }, kInvalidPropertyValue, "\"9600,X,8,1\"");
  EXPECT_EQ(FarEndLine().ospeed, 19200u);
  EXPECT_TRUE(port->PortOpen());
}

TEST_F(SerialPortTest, DevicesThatCannotBeOpenedAreNamed) {
  const std::pair<const char*, const char*> devices[] = {
      {"/nonexistent/ttyUSB9", "No such file or directory"},
      {"/dev/null", "is not a serial port"},
  };
  const auto lowestFreeFd = [] {
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
  };
  const int freeBefore = lowestFreeFd();
  for (const auto& [path, reason] : devices) {
    SCOPED_TRACE(path);
    PortMap map;
    map.Map(1, path);
    SerialPort other(loop, map);
    ExpectFailure([&] { other.PortOpen(true); }, kDeviceNotAvailable, path);
    ExpectFailure([&] { other.PortOpen(true); }, kDeviceNotAvailable, reason);
    EXPECT_FALSE(other.PortOpen());
  }
  // A failed opening closes what it opened.
  EXPECT_EQ(lowestFreeFd(), freeBefore);
}

TEST_F(SerialPortTest, EveryRateAndFrameFormatIsSetOnTheDevice) {
  constexpr std::uint32_t rates[] = {110,   300,   600,   1200,  2400,   9600,  14400,
                                     19200, 28800, 38400, 57600, 128000, 256000};
  const char* formats[] = {"N,8,1", "E,8,2", "O,7,1", "E,7,2", "N,7,2", "O,8,1"};
  for (const auto rate : rates) {
    for (const char* format : formats) {
      const std::string text = std::to_string(rate) + "," + format;
      SCOPED_TRACE(text);
      port->Settings(text);
      port->PortOpen(true);
      const TermiosImage seen = FarEndLine();
      EXPECT_EQ(seen.ispeed, rate);
      EXPECT_EQ(seen.ospeed, rate);
      // A pty keeps rates and stop bits; it forces 8 bits without parity.
      EXPECT_EQ((seen.cflag & 0100) != 0, text.back() == '2');  // CSTOPB
      port->PortOpen(false);
    }
  }
  // Written while open, the settings apply at once.
  port->PortOpen(true);
  port->Settings("128000,N,8,2");
  EXPECT_EQ(FarEndLine().ospeed, 128000u);
  EXPECT_EQ(port->Settings(), "128000,N,8,2");
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(SerialPortTest, VanishedDeviceIsReportedOnceAndNoLongerWatched) {
  port->PortOpen(true);
  port->RThreshold(1);
  line.CloseMaster();
  ASSERT_TRUE(RunUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events, (std::vector<std::int16_t>{kCommErrorDeviceGone}));

  // A watch left on the hung-up descriptor would make every turn run a handler at once.
  const double cpuBefore = CpuSeconds();
  int busyTurns = 0;
  for (int turn = 0; turn < 20; ++turn) busyTurns += loop.RunOnce(2ms) ? 1 : 0;
  EXPECT_EQ(busyTurns, 0);
  EXPECT_LT(CpuSeconds() - cpuBefore, 0.03);
  EXPECT_EQ(events.size(), 1u);

  ExpectFailure([&] { port->Output({1}); }, kDeviceNotAvailable, "has gone away");
  EXPECT_TRUE(port->PortOpen());  // the host still closes it
  port->PortOpen(false);
  EXPECT_FALSE(port->PortOpen());
}

TEST_F(SerialPortTest, LongOutputIsWrittenWithoutBlockingAndInOrder) {
  port->PortOpen(true);
  const ByteBuffer big = Counting(200000);  // several times what the pty holds
  port->Output(big);                        // returns with most of it still queued
  EXPECT_EQ(RunAndCollect(big.size()), big);
}

TEST(PortMapTest, MappedPortsOpenTheirPathOthersTheOnBoardPort) {
  PortMap map;
  map.Map(3, "/dev/ttyUSB0");
  map.Map("12=/dev/serial/by-id/x=y");
  EXPECT_EQ(map.DevicePath(3), "/dev/ttyUSB0");
  EXPECT_EQ(map.DevicePath(12), "/dev/serial/by-id/x=y");
  EXPECT_EQ(map.DevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(map.DevicePath(64), "/dev/ttyS63");
  map.Map("4=tcp://[::1]:4001,connect_timeout=50");
  EXPECT_EQ(map.DevicePath(4), "tcp://[::1]:4001");
  EXPECT_EQ(map.Spec(4).connectTimeout, std::chrono::milliseconds(50));
  for (const char* bad : {"65=/dev/x", "0=/dev/x", "x=/dev/x", "=/dev/x", "3", "3=", " 3=/dev/x",
                          "3=/dev/x,bogus", "3=tcp://h", "3=/dev/x,connect_timeout=1"}) {
    SCOPED_TRACE(bad);
    ExpectFailure([&] { map.Map(bad); }, kInvalidPortNumber, "");
  }
  ExpectFailure([&] { map.Map(3, "/dev/x,gap=x"); }, kInvalidPortNumber,
                "Invalid port mapping: port 3 = \"/dev/x,gap=x\": gap: 'x' is not auto");
  EXPECT_EQ(map.DevicePath(3), "/dev/ttyUSB0");
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::posix
