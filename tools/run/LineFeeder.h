// Reads a descriptor on the loop and hands each whole line on: the reader of scripts, pipes and
// terminals without a line editor.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tolvane/platform/EventLoop.h"

namespace tolvane::tools {

// Hands each whole line to `line` (the last one also without its newline); `ended` runs once
// input has ended (end of file, or a terminal that went away). It knows nothing of what the lines
// mean.
class LineFeeder {
 public:
  using LineHandler = std::function<void(std::string_view line)>;

  LineFeeder(EventLoop& loop, int fd, LineHandler line, std::function<void()> ended);
  ~LineFeeder();
  LineFeeder(const LineFeeder&) = delete;
  LineFeeder& operator=(const LineFeeder&) = delete;

 private:
  void OnReadable();

  EventLoop& loop_;
  int fd_;
  LineHandler line_;
  std::function<void()> ended_;
  EventLoop::Id watch_ = 0;
  std::string pending_;
};

}  // namespace tolvane::tools
