// tolvane slave as a user runs it: its options, the PTY line, serving a control, ending on a
// signal.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/LineRig.h"

namespace tolvane {
namespace {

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
      {{}, 2, "tolvane slave: give --pty or --device PATH"},
      {{"--pty", "--drop", "x"}, 2, "tolvane slave: --drop: 'x' is not a whole number"},
      {{"--pty", "--exception"}, 2, "tolvane slave: --exception needs a value"},
      {{"--pty", "--frobnicate"}, 2, "tolvane slave: unknown option '--frobnicate'"},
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
      posix::MessageLoop loop;
      testing::LineRig rig(loop, first->substr(4));
      rig.Open();
      ASSERT_NE(rig.control->FC04_ReadInputRegister_3X(3, 7, 2), 0);
      ASSERT_TRUE(rig.WaitIdle());
      ASSERT_EQ(rig.events.events.size(), 1u);
      EXPECT_EQ(rig.events.events[0].commStatus, kStatusGoodReply);
      EXPECT_THAT(rig.events.events[0].data, ::testing::ElementsAre(7, 8));
    }
    child.Signal(signal);
    EXPECT_EQ(child.Wait(), 0) << child.Errors();
    EXPECT_EQ(child.Errors(), "");
  }
}

}  // namespace
}  // namespace tolvane
