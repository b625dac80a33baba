// Stops a command's loop on SIGINT or SIGTERM: the signals are blocked and read through a
// signalfd, so the stop runs on the loop as any handler. The mask is put back at destruction.
#pragma once

#include <signal.h>

#include <functional>

#include "tolvane/platform/EventLoop.h"

namespace tolvane::tools {

class StopOnSignal {
 public:
  // Throws RuntimeFailure 5 when the signals cannot be watched.
  StopOnSignal(EventLoop& loop, std::function<void()> stop);
  ~StopOnSignal();
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  EventLoop& loop_;
  std::function<void()> stop_;
  sigset_t previous_;
  int fd_ = -1;
  EventLoop::Id watch_ = 0;
};

}  // namespace tolvane::tools
