// `tolvane run` on a terminal that the test plays: the program's standard input and output are a
// pseudo-terminal whose far end the test reads and types into, and its port 1 is a second one on
// which the test answers each request (for one holding register of slave 1) with the value 42.
// Every wait has a bound; none sleeps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/Pty.h"
#include "support/Screen.h"

namespace tolvane::testing {

class TerminalSession {
 public:
  // Wide enough for the longest event line on one row.
  static constexpr std::size_t kColumns = 200;

  struct Options {
    std::string program;  // the tolvane executable
    std::string term = "dumb";
    // The terminal's line discipline as a user's shell leaves it (echo, Enter as CR turned into
    // LF, NL out as CR LF, signal keys), kColumns wide; raw otherwise.
    bool cooked = false;
    // XDG_STATE_HOME and HOME for the program, when not empty.
    std::string stateHome;
    // Standard error goes to the terminal too; else to /dev/null.
    bool errorsOnTerminal = false;
    std::vector<std::string> arguments;  // after `run --com 1=<line>`
  };

  explicit TerminalSession(Options options);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  void Type(const std::string& text);

  // Everything printed since the last call, up to and including `expected` (all of it when the
  // bound passed first); serves the line meanwhile.
  std::string ReadUntil(const std::string& expected,
                        std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Reads and serves until `shows` holds for the screen; whether it did within the bound.
  bool WaitForScreen(const std::function<bool(const Screen&)>& shows,
                     std::chrono::milliseconds bound = std::chrono::seconds(10));
  // What the terminal shows of everything printed so far.
  const Screen& Shown() const { return screen_; }

  // While held, requests are kept unanswered until Answer().
  void HoldReplies() { hold_ = true; }
  void Answer();

  // The exit status (-1 for a signal) once the program ends.
  int Wait();
  // The exit status once the program has left its terminal on its own (its side hung up), while
  // the test types nothing more; nullopt when it is still there after the bound.
  std::optional<int> WaitForExitWithoutInput(
      std::chrono::milliseconds bound = std::chrono::seconds(10));

 private:
  // One turn: reads what is there, answers what is due; false when the bound passed first.
  bool Serve(std::chrono::steady_clock::time_point deadline);
  void Printed(const char* bytes, std::size_t count);

  Pty terminal_;
  Pty line_;
  pid_t child_ = -1;
  std::string printed_;  // since the last ReadUntil
  Screen screen_{kColumns};
  ByteBuffer request_;
  bool hold_ = false;
  int held_ = 0;
};

}  // namespace tolvane::testing
