// Calls stop on SIGINT or SIGTERM, read through a signalfd so that it runs on the loop; the
// signals are blocked while it lives and their mask restored after.
#pragma once

#include <signal.h>

#include <functional>

#include "tolvane/platform/EventLoop.h"

namespace tolvane::tools {

class StopOnSignal {
 public:
  // Raises RuntimeFailure 5 when the signals cannot be watched.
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
