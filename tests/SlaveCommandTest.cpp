// tolvane slave as a user runs it: its options, the PTY line, serving a control, ending on a
// signal.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/serial/Termios2.h"
#include "support/ChildProcess.h"
#include "support/LineRig.h"
#include "support/PtyRelay.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::ChildProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kProgram = std::string(TOLVANE_BINARY_DIR) + "/tolvane";

std::vector<std::string> Slave(std::vector<std::string> args) {
  args.insert(args.begin(), {kProgram, "slave"});
  return args;
}

struct BadCommandLine {
  std::vector<std::string> args;
  int status;
  const char* error;
};

TEST(SlaveCommand, BadCommandLinesSayWhatIsWrong) {
  const std::vector<BadCommandLine> cases = {
      {{}, 2, "tolvane slave: give --pty, --device PATH, --tcp [HOST:]PORT or --rfc2217"},
      {{"--tcp", "0", "--pty"}, 2, "tolvane slave: --tcp excludes --pty and --device"},
      {{"--tcp", "65536"}, 2, "tolvane slave: --tcp: '65536' is not [HOST:]PORT"},
      {{"--tcp", "192.0.2.1:5020"}, 1, "tolvane slave: cannot listen on 192.0.2.1:5020: "},
      {{"--pty", "--drop", "x"}, 2, "tolvane slave: --drop: 'x' is not a whole number"},
      {{"--pty", "--exception"}, 2, "tolvane slave: --exception needs a value"},
      {{"--pty", "--frobnicate"}, 2, "tolvane slave: unknown option '--frobnicate'"},
      {{"--pty", "--id", "5-2"}, 2, "tolvane slave: --id: the range '5-2' runs backwards"},
      {{"--device", "/dev/null", "--settings", "9600,Q,8,1"}, 2, "tolvane slave: --settings: "},
      {{"--device", "/nonexistent/ttyUSB9"}, 1, "tolvane slave: /nonexistent/ttyUSB9: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ChildProcess child(Slave(c.args));
    EXPECT_EQ(child.Wait(), c.status);
    EXPECT_THAT(child.Errors(), StartsWith(c.error));
    EXPECT_EQ(child.Output(), "");
  }
}

TEST(SlaveCommand, HelpGoesToStandardOutput) {
  ChildProcess child(Slave({"--help"}));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_THAT(child.Output(), StartsWith("usage: tolvane slave (--pty | --device PATH"));
  EXPECT_THAT(child.Output(), HasSubstr("--corrupt K"));
  EXPECT_THAT(child.Output(), HasSubstr("--id LIST"));
  EXPECT_THAT(child.Output(), HasSubstr("--live"));
}

// Serves a control on the pty it announces, then ends with status 0 on either signal.
TEST(SlaveCommand, ServesOnItsPtyUntilSignalled) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ChildProcess child(Slave({"--pty", "--id", "3"}));
    const auto first = child.ReadLine();
    ASSERT_TRUE(first.has_value()) << child.Errors();
    ASSERT_THAT(*first, StartsWith("PTY /dev/"));
    {
      posix::EpollLoop loop;
      testing::LineRig rig(loop, first->substr(4));
      rig.Open();
      ASSERT_NE(rig.control->FC04_ReadInputRegister_3X(3, 7, 2), 0);
      ASSERT_TRUE(rig.WaitIdle(loop));
      ASSERT_EQ(rig.events.events.size(), 1u);
      EXPECT_EQ(rig.events.events[0].commStatus, kStatusGoodReply);
      EXPECT_THAT(rig.events.events[0].data, ::testing::ElementsAre(7, 8));
    }
    child.Signal(signal);
    EXPECT_EQ(child.Wait(), 0) << child.Errors();
    EXPECT_EQ(child.Errors(), "");
  }
}

// --id LIST serves each address with tables of its own, none other; --live moves a few values,
// and the level of the wave and input register 3 tell the addresses apart.
TEST(SlaveCommand, ServesEveryAddressOfItsListWithLiveValues) {
  ChildProcess child(Slave({"--pty", "--id", "1-3,7", "--live"}));
  const auto first = child.ReadLine();
  ASSERT_TRUE(first.has_value()) << child.Errors();
  ASSERT_THAT(*first, StartsWith("PTY /dev/"));
  {
    posix::EpollLoop loop;
    testing::LineRig rig(loop, first->substr(4));
    rig.Open(200);
    auto read = [&](std::uint8_t address) {
      rig.events.events.clear();
      EXPECT_NE(rig.control->FC04_ReadInputRegister_3X(address, 0, 8), 0);
      EXPECT_TRUE(rig.WaitIdle(loop));
      return rig.events.events.empty() ? testing::RecordedEvent{} : rig.events.events.back();
    };
    for (std::uint8_t address : {1, 2, 3, 7}) {
      SCOPED_TRACE(static_cast<int>(address));
      ASSERT_NE(rig.control->FC06_PresetSingleRegister_4X(address, 0, address * 11), 0);
      ASSERT_TRUE(rig.WaitIdle(loop));
      const auto e = read(address);
      ASSERT_EQ(e.commStatus, kStatusGoodReply);
      ASSERT_EQ(e.data.size(), 8u);
      const auto word = [&](std::size_t i) { return static_cast<std::uint16_t>(e.data[i]); };
      const float wave = std::bit_cast<float>(std::uint32_t{word(0)} << 16 | word(1));
      EXPECT_NEAR(wave, 100.0 * address, 10.0);
      EXPECT_EQ(word(3), address);
      EXPECT_EQ(word(4), word(1));  // the same float, low word first
      EXPECT_EQ(word(5), word(0));
      EXPECT_EQ(word(6), 6);  // at rest
    }
    for (std::uint8_t address : {1, 2, 3, 7}) {
      rig.events.events.clear();
      ASSERT_NE(rig.control->FC03_ReadHoldingRegister_4X(address, 0, 1), 0);
      ASSERT_TRUE(rig.WaitIdle(loop));
      ASSERT_EQ(rig.events.events.size(), 1u);
      EXPECT_THAT(rig.events.events[0].data, ::testing::ElementsAre(address * 11));
    }
    EXPECT_EQ(read(4).commStatus, kStatusTimedOut);
  }
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.Errors();
}

// A control with ExceptionRepliesEndQueries sees the simulator's forced exceptions as they come,
// to reads and writes alike, at every address of the list; without it they end by the timeout.
TEST(SlaveCommand, ExceptionRepliesEndTheControlsQueriesWhenItAsks) {
  ChildProcess child(Slave({"--pty", "--exception", "2", "--id", "1,2"}));
  const auto first = child.ReadLine();
  ASSERT_TRUE(first.has_value()) << child.Errors();
  {
    posix::EpollLoop loop;
    testing::LineRig rig(loop, first->substr(4));
    rig.Open(300);
    rig.control->ExceptionRepliesEndQueries(true);
    const struct {
      std::uint8_t address;
      std::uint8_t function;
      std::function<std::int32_t(Modbus&, std::uint8_t)> ask;
    } cases[] = {
        {1, 3, [](Modbus& m, std::uint8_t a) { return m.FC03_ReadHoldingRegister_4X(a, 0, 10); }},
        {2, 4, [](Modbus& m, std::uint8_t a) { return m.FC04_ReadInputRegister_3X(a, 0, 2); }},
        {2, 6, [](Modbus& m, std::uint8_t a) { return m.FC06_PresetSingleRegister_4X(a, 0, 1); }},
        {1, 16,
         [](Modbus& m, std::uint8_t a) {
           return m.FC10_PresetMultiRegisters_4X(a, 0, 2, HostArray<std::int16_t>{1, 2});
         }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.function));
      rig.events.exceptions.clear();
      const std::int32_t tid = c.ask(*rig.control, c.address);
      ASSERT_NE(tid, 0);
      ASSERT_TRUE(rig.WaitIdle(loop));
      ASSERT_EQ(rig.events.exceptions.size(), 1u);
      EXPECT_EQ(rig.events.exceptions[0].transactionID, tid);
      EXPECT_EQ(rig.events.exceptions[0].function, c.function);
      EXPECT_EQ(rig.events.exceptions[0].code, 2);
      EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
    }
    EXPECT_TRUE(rig.events.events.empty());  // no timeout ended any of them

    rig.control->ExceptionRepliesEndQueries(false);
    rig.events.exceptions.clear();
    ASSERT_NE(rig.control->FC03_ReadHoldingRegister_4X(1, 0, 10), 0);
    ASSERT_TRUE(rig.WaitIdle(loop));
    EXPECT_TRUE(rig.events.exceptions.empty());
    ASSERT_EQ(rig.events.events.size(), 1u);
    EXPECT_EQ(rig.events.events[0].commStatus, kStatusTimedOut);
  }
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.Errors();
}

// On TCP the simulator serves one connection at a time, each request answered over it; the next
// client waits until the one before it has gone, and finds the tables as it left them.
TEST(SlaveCommand, ServesTcpOneConnectionAtATime) {
  ChildProcess child(Slave({"--tcp", "127.0.0.1:0", "--id", "4"}));
  const auto first = child.ReadLine();
  ASSERT_TRUE(first.has_value()) << child.Errors();
  ASSERT_THAT(*first, StartsWith("TCP 127.0.0.1:"));
  const std::string spec = "tcp://" + first->substr(4);
  posix::EpollLoop loop;
  testing::LineRig one(loop, spec);
  one.Open(500);
  ASSERT_NE(one.control->FC06_PresetSingleRegister_4X(4, 9, 1234), 0);
  ASSERT_TRUE(one.WaitIdle(loop));
  testing::LineRig two(loop, spec);
  two.Open(200);
  ASSERT_NE(two.control->FC03_ReadHoldingRegister_4X(4, 9, 1), 0);
  ASSERT_TRUE(two.WaitIdle(loop));
  EXPECT_EQ(two.events.events.back().commStatus, kStatusTimedOut);  // still waiting its turn
  one.control->ClosePort();
  // The queued connection is taken now; the query that timed out may still be answered late.
  two.control->RespondTimeOut(1000);
  for (int attempt = 0; attempt < 3 && two.events.events.back().commStatus != kStatusGoodReply;
       ++attempt) {
    ASSERT_NE(two.control->FC03_ReadHoldingRegister_4X(4, 9, 1), 0);
    ASSERT_TRUE(two.WaitIdle(loop));
  }
  EXPECT_EQ(two.events.events.back().commStatus, kStatusGoodReply);
  EXPECT_THAT(two.events.events.back().data, ::testing::ElementsAre(1234));
  ASSERT_EQ(one.events.events.size(), 1u);
  EXPECT_EQ(one.events.events[0].commStatus, kStatusGoodReply);
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.Errors();
  EXPECT_EQ(child.Errors(), "");
}

// On a serial device without --settings the simulator takes 9600 baud, 8 data bits (the pty
// driver drops parity, so only rate and size show), answers at its --id only, and stops on a
// signal.
TEST(SlaveCommand, ServesADeviceAtTheDefaultSettingsAndItsAddress) {
  testing::PtyRelay relay;
  ChildProcess child(Slave({"--device", relay.PeerPath(), "--id", "9"}));
  posix::EpollLoop loop;
  testing::LineRig rig(loop, relay.ControlPath());
  rig.Open(300);
  struct Case {
    std::uint8_t address;
    std::int16_t status;
  };
  for (const Case c : {Case{9, kStatusGoodReply}, Case{1, kStatusTimedOut}}) {
    SCOPED_TRACE(static_cast<int>(c.address));
    rig.events.events.clear();
    // The simulator may still be setting up its device: a first query that times out is retried.
    for (int attempt = 0; attempt < 20; ++attempt) {
      ASSERT_NE(rig.control->FC04_ReadInputRegister_3X(c.address, 5, 1), 0);
      ASSERT_TRUE(rig.WaitIdle(loop));
      if (c.status != kStatusGoodReply || rig.events.events.back().commStatus == c.status) break;
    }
    ASSERT_FALSE(rig.events.events.empty());
    EXPECT_EQ(rig.events.events.back().commStatus, c.status) << relay.Transcript();
  }
  const int fd = ::open(relay.PeerPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  posix::TermiosImage line{};
  ASSERT_TRUE(posix::ReadTermios(fd, line));
  ::close(fd);
  EXPECT_EQ(line.ospeed, 9600u);
  EXPECT_EQ(line.cflag & CSIZE, static_cast<std::uint32_t>(CS8));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.Errors();
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
