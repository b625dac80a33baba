// tolvane.Loop: the control's own epoll loop, run from Python. The GIL is released while the loop
// waits and taken again for every callback into Python. A loop runs on one thread at a time and
// not inside its own callbacks (as the script host refuses `wait` inside an `on` handler: no
// second loop may run there).
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <functional>
#include <optional>

#include "bindings/python/Control.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::python {

class Loop {
 public:
  posix::EpollLoop& Poll() { return loop_; }
  bool Running() const { return running_; }

  // Runs until condition() holds (asked with the GIL held, before waiting and after every
  // handler) or `timeout` has passed (none: no bound); whether it held. An exception that a
  // callback raised ends the run and is raised from here; so is a KeyboardInterrupt.
  bool RunUntil(const std::function<bool()>& condition,
                std::optional<std::chrono::milliseconds> timeout);

 private:
  posix::EpollLoop loop_;
  bool running_ = false;
};

// Sends a request of a control on this loop and runs the loop until its outcome (Control::Done):
// (transaction number, outcome), or (0, None) when the control refused and nothing was sent.
// Not while the loop runs (inside a callback).
pybind11::object Transact(Loop& loop, Control& control, std::size_t method, pybind11::handle args,
                          RawReplyEnd end);

}  // namespace tolvane::python
