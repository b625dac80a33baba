/*
 * Turns the two signals into a readable descriptor whose callback calls stop. The constructor
 * blocks the signals, opens the descriptor and then watches it; the destructor undoes these steps
 * in reverse.
 */
#include "tools/StopOnSignal.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::tools {

namespace {

// The run-time's failure for a call that cannot be made: here, a signal that cannot be watched.
constexpr int kInvalidProcedureCall = 5;

}  // namespace

StopOnSignal::StopOnSignal(EventLoop& loop, std::function<void()> stop)
    : loop_(loop), stop_(std::move(stop)) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
  // The signals are blocked before this, or their default action could end the process instead of
  // reaching the descriptor.
  fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) {
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
    throw RuntimeFailure(kInvalidProcedureCall, "signalfd failed");
  }
  watch_ = loop_.Watch(fd_, EventLoop::kReadable, [this](unsigned) {
    signalfd_siginfo info;
    // Empties the descriptor, so signals pending together lead to one stop; being non-blocking, it
    // ends the loop when nothing is left.
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    stop_();
  });
}

StopOnSignal::~StopOnSignal() {
  loop_.Unwatch(watch_);
  ::close(fd_);
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace tolvane::tools
