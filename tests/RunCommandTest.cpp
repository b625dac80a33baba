// tolvane run as a user meets it: the built program, its exit statuses, and a terminal session in
// which events appear while the user is still typing.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/Hex.h"
#include "support/Pty.h"
#include "support/Shell.h"
#include "tolvane/Version.h"
#include "tolvane/codec/modModbus.h"

namespace {

namespace fs = std::filesystem;
using tolvane::ByteBuffer;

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

// Reads what the program printed on its terminal, and answers its requests on the line, until
// `expected` has been printed or the bound passed.
class Session {
 public:
  Session() {
    const std::string terminal = terminal_.SlavePath();
    const std::string port = "1=" + line_.SlavePath();
    child_ = ::fork();
    if (child_ == 0) {
      ::setsid();
      const int fd = ::open(terminal.c_str(), O_RDWR);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(kTolvane.c_str(), "tolvane", "run", "--com", port.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Session() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }

  void Type(const std::string& text) { terminal_.Write(ByteBuffer(text.begin(), text.end())); }

  // Everything printed up to and including `expected`; serves the line meanwhile.
  std::string ReadUntil(const std::string& expected,
                        std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (printed_.find(expected) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fds[2] = {{terminal_.MasterFd(), POLLIN, 0}, {line_.MasterFd(), POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
      char chunk[1024];
      if (fds[0].revents & POLLIN) {
        const ssize_t n = ::read(terminal_.MasterFd(), chunk, sizeof chunk);
        if (n > 0) printed_.append(chunk, static_cast<std::size_t>(n));
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::read(line_.MasterFd(), chunk, sizeof chunk);
        if (n > 0) request_.insert(request_.end(), chunk, chunk + n);
        // One request for one holding register of slave 1: answer with the value 42.
        if (request_.size() >= 8) {
          request_.clear();
          ByteBuffer reply = tolvane::testing::Hex("01 03 02 00 2A 00 00");
          tolvane::AppendCRC16(reply, 5);
          line_.Write(reply);
        }
      }
    }
    const auto end = printed_.find(expected);
    if (end == std::string::npos) return printed_;
    std::string out = printed_.substr(0, end + expected.size());
    printed_.erase(0, end + expected.size());
    return out;
  }

  int Wait() {
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The exit status once the program has left its terminal on its own (its side hung up), while
  // the test types nothing more; nullopt when it is still there after the bound.
  std::optional<int> WaitForExitWithoutInput(
      std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    terminal_.CloseSlave();  // the program's descriptors are then the only ones left
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{terminal_.MasterFd(), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[1024];
      const ssize_t n = ::read(terminal_.MasterFd(), chunk, sizeof chunk);
      if (n > 0) {
        printed_.append(chunk, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EIO) {
        return Wait();
      }
    }
  }

 private:
  tolvane::testing::Pty terminal_;
  tolvane::testing::Pty line_;
  pid_t child_ = -1;
  std::string printed_;
  ByteBuffer request_;
};

TEST(RunCommandTest, OnATerminalEventsAppearWhileTheUserTypes) {
  Session session;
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
  Session session;
  session.Type(
      "on FC03ReadHoldingRegisterRespond4X quit\nOpenPort\nFC03_ReadHoldingRegister_4X 1 0 1\n");
  session.ReadUntil("EVENT FC03ReadHoldingRegisterRespond4X TransactionID=1 CommStatus=2000");
  EXPECT_EQ(session.WaitForExitWithoutInput(), 0);
}

}  // namespace
