// The poller's output streams on Linux: standard output or standard error, or a file opened for
// appending, written without blocking from the loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "poll/OutputSink.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::tools {

class DescriptorStream : public poll::ByteStream {
 public:
  // Owns fd, which is non-blocking; restoreFlags, when not -1, is put back at destruction (a
  // description shared with the parent had to be made non-blocking).
  DescriptorStream(EventLoop& loop, int fd, bool alwaysWritable, int restoreFlags = -1);
  ~DescriptorStream() override;
  DescriptorStream(const DescriptorStream&) = delete;
  DescriptorStream& operator=(const DescriptorStream&) = delete;

  Result Write(std::string_view bytes) override;
  void WhenWritable(std::function<void()> ready) override;

 private:
  EventLoop& loop_;
  int fd_;
  bool alwaysWritable_;  // a regular file, which poll and epoll cannot wait on
  int restoreFlags_;
  EventLoop::Id watch_ = 0;
  std::function<void()> ready_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Standard output or standard error (fd 1 or 2) as a stream. A pipe or a terminal gets an open
// file description of its own, so that making it non-blocking does not change the terminal the
// shell goes on using; a file keeps the shell's, offset and all (it never blocks). `empty` tells
// whether it is an empty or non-file stream (so that csv's header belongs at its start).
std::unique_ptr<DescriptorStream> StandardStream(EventLoop& loop, int fd, bool& empty,
                                                 std::string& error);

// A file opened for appending (created with mode 0644 if missing); nullptr with `error` set.
std::unique_ptr<DescriptorStream> AppendStream(EventLoop& loop, const std::string& path,
                                               bool& empty, std::string& error);

}  // namespace tolvane::tools
