// What the loops over poll(2) and epoll(7) share: a watch's interest in poll's bits, poll's
// answer in the interface's, and the failure of a system call a loop cannot do without.
#pragma once

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::loop {

inline std::uint32_t PollEvents(unsigned interest) {
  return ((interest & EventLoop::kReadable) ? POLLIN : 0u) |
         ((interest & EventLoop::kWritable) ? POLLOUT : 0u);
}

// What a descriptor found ready as `revents` is ready for, told to a watch for `interest`.
inline unsigned Readiness(std::uint32_t revents, unsigned interest) {
  unsigned ready = 0;
  if ((revents & POLLIN) && (interest & EventLoop::kReadable)) ready |= EventLoop::kReadable;
  if ((revents & POLLOUT) && (interest & EventLoop::kWritable)) ready |= EventLoop::kWritable;
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    ready |= EventLoop::kHangUp;
    // The read is what tells a reader how the line ended.
    if (interest & EventLoop::kReadable) ready |= EventLoop::kReadable;
  }
  return ready;
}

[[noreturn]] inline void RaiseLoopFailure(const char* call) {
  throw RuntimeFailure(kLoopFailure,
                       std::string("Message loop: ") + call + ": " + std::strerror(errno));
}

}  // namespace tolvane::loop
