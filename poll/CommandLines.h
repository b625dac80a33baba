// The lines of a command stream (standard input), each at most kMaxCommandLength bytes, so that a
// stream without newlines cannot make the poller hold more than that. A longer line is reported
// once and skipped to its end; blank lines are skipped; a CR before the newline is dropped.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tolvane::poll {

class CommandLines {
 public:
  CommandLines(std::function<void(std::string_view line)> line, std::function<void()> tooLong)
      : line_(std::move(line)), tooLong_(std::move(tooLong)) {}

  void Feed(std::string_view bytes);
  // The stream ended: a last line without its newline still counts.
  void End();

 private:
  void Complete();

  std::function<void(std::string_view)> line_;
  std::function<void()> tooLong_;
  std::string pending_;
  bool skipping_ = false;  // inside a line already reported as too long
};

}  // namespace tolvane::poll
