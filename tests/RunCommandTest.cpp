// tolvane run as a user meets it: the built program, its exit statuses, and a terminal without a
// line editor on which events appear while the user is still typing.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/ChildProcess.h"
#include "support/PeerProcess.h"
#include "support/Shell.h"
#include "support/TerminalSession.h"
#include "tolvane/Version.h"

namespace {
namespace TOLVANE_TEST_FILE {

namespace fs = std::filesystem;

const std::string kTolvane = std::string(TOLVANE_BINARY_DIR) + "/tolvane";

using Outcome = tolvane::testing::ShellOutcome;

// Runs `tolvane <arguments>` through the shell, standard error dropped.
Outcome Tolvane(const std::string& arguments) {
  return tolvane::testing::RunShell(kTolvane + " " + arguments + " 2>/dev/null");
}

class ScriptFile {
 public:
  explicit ScriptFile(const std::string& text)
      : path_(fs::temp_directory_path() /
              ("tolvane-run-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
    std::ofstream(path_) << text;
  }
  ~ScriptFile() { fs::remove(path_); }
  std::string Path() const { return path_.string(); }

 private:
  static inline int next_ = 0;
  fs::path path_;
};

TEST(RunCommandTest, ExitStatusesAndOutput) {
  ScriptFile clean("echo one\n\n# nothing\nprint RespondTimeOut\necho last line without newline");
  ScriptFile faulty("echo a\nbogus 1\necho b\n");
  ScriptFile quits("echo a\nquit\necho never\n");
  struct Case {
    std::string arguments;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"run " + clean.Path(), 0,
       "ECHO one\nVALUE RespondTimeOut 500\nECHO last line without newline\n"},
      {"run " + faulty.Path(), 1, "ECHO a\nERROR 2: unknown method or statement bogus\nECHO b\n"},
      {"run " + quits.Path(), 0, "ECHO a\n"},
      {"run - < " + faulty.Path(), 1,
       "ECHO a\nERROR 2: unknown method or statement bogus\nECHO b\n"},
      {"run < " + clean.Path(), 0,
       "ECHO one\nVALUE RespondTimeOut 500\nECHO last line without newline\n"},
      {"run --form /nonexistent/x.frm " + clean.Path(), 1, ""},  // output checked below
      {"run --bogus", 2, ""},
      {"run --com 65=/dev/null " + clean.Path(), 2, ""},
      {"run --com 1 " + clean.Path(), 2, ""},
      {"run " + clean.Path() + " " + faulty.Path(), 2, ""},
      {"run --trace -- " + clean.Path(), 0,
       "ECHO one\nVALUE RespondTimeOut 500\nECHO last line without newline\n"},
      {"run -- " + clean.Path() + " " + faulty.Path(), 2, ""},
      {"run -- --trace", 2, ""},  // a script of that name, which does not exist
      {"run /nonexistent/script", 2, ""},
      {"run " + fs::temp_directory_path().string(), 2, ""},
      {"", 2, ""},
      {"frobnicate", 2, ""},
      {"--version", 0, "tolvane " + std::string(tolvane::kVersion) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome outcome = Tolvane(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    if (c.arguments.find("--form") != std::string::npos) {
      EXPECT_EQ(outcome.output.rfind("ERROR /nonexistent/x.frm: ", 0), 0u) << outcome.output;
      EXPECT_EQ(outcome.output.find("ECHO"), std::string::npos) << "a statement ran";
    } else {
      EXPECT_EQ(outcome.output, c.output);
    }
  }
}

TEST(RunCommandTest, HelpNamesSubCommandsOptionsAndStatements) {
  const Outcome outcome = Tolvane("--help");
  EXPECT_EQ(outcome.status, 0);
  for (const char* word :
       {"run", "slave", "demo", "--com N=SPEC", "tcp://HOST:PORT", "gap=auto", "rs485",
        "connect_timeout", "--tcp", "--form FILE", "--design", "--trace", "--pty", "--drop",
        "print NAME", "on EVENT STATEMENT", "wait [MS]", "dialog", "quit"}) {
    EXPECT_NE(outcome.output.find(word), std::string::npos) << word;
  }
}

// A program that drives tolvane run through pipes has each answer while the session waits for
// its next statement, not when the session ends.
TEST(RunCommandTest, OverPipesEachAnswerComesBeforeTheNextStatement) {
  tolvane::testing::PeerProcess run({kTolvane, "run"});
  EXPECT_EQ(run.Ask("echo first"), "ECHO first");
  EXPECT_EQ(run.Ask("print RespondTimeOut"), "VALUE RespondTimeOut 500");
  EXPECT_EQ(run.Ask("sleep 10"), "SLEPT 10");
}

// Standard output and the trace on standard error into one pipe: every line in the order it
// happened, whatever each stream holds back.
TEST(RunCommandTest, TraceLinesKeepTheirPlaceAmongTheOutput) {
  tolvane::testing::ChildProcess slave({kTolvane, "slave", "--pty"});
  const auto announced = slave.ReadLine();
  ASSERT_TRUE(announced && announced->rfind("PTY ", 0) == 0) << slave.Errors();
  ScriptFile script(
      "DataBit = DataBit_8\nOpenPort\nFC03_ReadHoldingRegister_4X 1 0 2\nwait\n"
      "FC06_PresetSingleRegister_4X 1 1 7\nwait\n");
  const Outcome outcome =
      tolvane::testing::RunShell(kTolvane + " run --trace --com 1=" + announced->substr(4) +
                                 ",gap=0 " + script.Path() + " 2>&1");
  EXPECT_EQ(outcome.status, 0);
  // Without the trace's timestamps ("12:34:56.789 TX ...").
  std::istringstream lines(outcome.output);
  std::string shown;
  for (std::string line; std::getline(lines, line);) {
    const auto tag = line.find(' ');
    if (tag == 12 && line[2] == ':' && line[8] == '.') line.erase(0, tag + 1);
    shown += line + "\n";
  }
  EXPECT_EQ(shown,
            "DONE OpenPort\n"
            "TX 01 03 00 00 00 02 C4 0B\n"
            "RESULT FC03_ReadHoldingRegister_4X 1\n"
            "RX 01 03 04 00 00 00 00 FA 33\n"
            "EVENT FC03ReadHoldingRegisterRespond4X TransactionID=1 CommStatus=2000 CommError=0 "
            "RegisterData=[0,0] RegistersCount=2\n"
            "WAIT READY\n"
            "TX 01 06 00 01 00 07 99 C8\n"
            "RESULT FC06_PresetSingleRegister_4X 2\n"
            "RX 01 06 00 01 00 07 99 C8\n"
            "EVENT FC06PresetSingleRegisterRespond4X TransactionID=2 CommStatus=2000 CommError=0\n"
            "WAIT READY\n");
}

// A terminal without a line editor (TERM=dumb), raw: the program reads it like a pipe.
tolvane::testing::TerminalSession::Options PlainTerminal() {
  tolvane::testing::TerminalSession::Options options;
  options.program = kTolvane;
  return options;
}

TEST(RunCommandTest, OnATerminalEventsAppearWhileTheUserTypes) {
  tolvane::testing::TerminalSession session(PlainTerminal());
  session.Type("OpenPort\nRespondTimeOut = 5000\nFC03_ReadHoldingRegister_4X 1 0 1\n");
  // No further input: the reply's event arrives on its own.
  const std::string event =
      "EVENT FC03ReadHoldingRegisterRespond4X TransactionID=1 CommStatus=2000 CommError=0 "
      "RegisterData=[42] RegistersCount=1\n";
  const std::string first = session.ReadUntil(event);
  EXPECT_NE(first.find("DONE OpenPort\nRESULT FC03_ReadHoldingRegister_4X 1\n" + event),
            std::string::npos)
      << first;
  // A bad statement does not end the session.
  session.Type("no_such_thing\necho still here\n");
  const std::string second = session.ReadUntil("ECHO still here\n");
  EXPECT_NE(second.find("ERROR 4: unknown method or statement no_such_thing\nECHO still here\n"),
            std::string::npos)
      << second;
  session.Type("quit\n");
  EXPECT_EQ(session.Wait(), 1);
}

TEST(RunCommandTest, AQuitInsideAHandlerEndsTheSessionWithoutFurtherInput) {
  tolvane::testing::TerminalSession session(PlainTerminal());
  session.Type(
      "on FC03ReadHoldingRegisterRespond4X quit\nOpenPort\nFC03_ReadHoldingRegister_4X 1 0 1\n");
  session.ReadUntil("EVENT FC03ReadHoldingRegisterRespond4X TransactionID=1 CommStatus=2000");
  EXPECT_EQ(session.WaitForExitWithoutInput(), 0);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
