// Statements typed at a terminal, read with a line editor: the prompt `tolvane> `, editing, a
// history kept across sessions, tab completion of names. A line printed while one is being typed
// goes above it, and the prompt and the typed text are drawn again below. A build without an
// editor library has none, and a terminal is then read like a pipe.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tolvane/platform/EventLoop.h"

namespace tolvane::tools {

class LineEditor {
 public:
  // Takes each line typed; returns whether to prompt for another (false once the session ends).
  using LineHandler = std::function<bool(std::string_view line)>;

  // An editor on standard input and output, when both are terminals, TERM names one that can
  // move the cursor (set and not "dumb") and this build has an editor; nullptr otherwise. `ended`
  // runs once input has ended (end of file typed, or the terminal went away). One at a time.
  static std::unique_ptr<LineEditor> ForTerminal(EventLoop& loop, LineHandler line,
                                                 std::function<void()> ended);

  virtual ~LineEditor() = default;

  // Prints one line on stream (standard output or error), above the line being typed.
  virtual void Print(std::FILE* stream, const std::string& line) = 0;
};

}  // namespace tolvane::tools
