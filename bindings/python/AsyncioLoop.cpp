#include "bindings/python/AsyncioLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "bindings/python/PendingError.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace py = pybind11;

namespace tolvane::python {

namespace {

double Seconds(EventLoop::TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

// Runs what asyncio called for: one entry from Python. Work the handlers post runs before it
// returns, after them, which saves asyncio a turn per post. A Python exception a callback of
// the control kept is raised from here, to asyncio's exception handler, once the work is done;
// so is a C++ exception from a handler, which ends the work where it was thrown.
template <typename Work>
py::cpp_function AsyncioLoop::Entry(const std::shared_ptr<AsyncioLoop*>& self, Work work) {
  return py::cpp_function([self, work](py::args args) {
    // A handler may take the adapter with it.
    const auto alive = [&self] { return *self != nullptr; };
    if (!alive()) return;
    PendingError::Scope scope;
    try {
      (*self)->entered_ = true;
      work(**self, args);
      if (alive()) {
        (*self)->entered_ = false;
        // What this drain's handlers post is scheduled for asyncio's next turn, so that work
        // which posts itself again cannot hold the loop.
        (*self)->Drain();
      }
    } catch (...) {
      if (alive()) {
        (*self)->entered_ = false;
        (*self)->ScheduleLeftovers();
      }
      throw;
    }
    scope.Raise();
  });
}

template <typename... Args>
py::object AsyncioLoop::CallLoop(const char* method, Args&&... args) const {
  try {
    return loop_.attr(method)(std::forward<Args>(args)...);
  } catch (py::error_already_set& error) {
    throw RuntimeFailure(kLoopFailure, std::string("asyncio ") + method + ": " + error.what());
  }
}

AsyncioLoop::AsyncioLoop(py::object loop)
    : loop_(std::move(loop)),
      self_(std::make_shared<AsyncioLoop*>(this)),
      thread_(std::this_thread::get_id()),
      armed_(py::none()) {
  onReadable_ =
      Entry(self_, [](AsyncioLoop& l, py::args a) { l.OnReady(a[0].cast<int>(), kReadable); });
  onWritable_ =
      Entry(self_, [](AsyncioLoop& l, py::args a) { l.OnReady(a[0].cast<int>(), kWritable); });
  onTimer_ = Entry(self_, [](AsyncioLoop& l, py::args) {
    l.armed_ = py::none();
    l.OnTimer();
  });
  drain_ = Entry(self_, [](AsyncioLoop& l, py::args) { l.Drain(); });
  // Other threads wake the loop through a descriptor of its own, which takes no GIL.
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) {
    throw RuntimeFailure(kLoopFailure, std::string("eventfd: ") + std::strerror(errno));
  }
  onWake_ = Entry(self_, [](AsyncioLoop& l, py::args) {
    std::uint64_t count = 0;
    // Nothing to read is harmless: the drain after this entry takes what was posted.
    [[maybe_unused]] const ssize_t got = ::read(l.wake_, &count, sizeof count);
  });
  try {
    CallLoop("add_reader", wake_, onWake_);
  } catch (...) {
    ::close(wake_);
    throw;
  }
  // The default loop's clock is CLOCK_MONOTONIC, as the steady clock is: no offset. A loop with
  // a clock of its own gets the difference.
  const double difference = CallLoop("time").cast<double>() - Seconds(Clock::now());
  if (std::abs(difference) > 1e-3) offset_ = difference;
}

AsyncioLoop::~AsyncioLoop() {
  *self_ = nullptr;
  for (const auto& [fd, registered] : registered_) {
    try {
      if (registered & kReadable) loop_.attr("remove_reader")(fd);
      if (registered & kWritable) loop_.attr("remove_writer")(fd);
    } catch (py::error_already_set&) {
      // A loop already closed holds no registrations.
    }
  }
  try {
    if (!armed_.is_none()) armed_.attr("cancel")();
  } catch (py::error_already_set&) {
  }
  try {
    loop_.attr("remove_reader")(wake_);
  } catch (py::error_already_set&) {
  }
  ::close(wake_);
}

EventLoop::Id AsyncioLoop::Watch(int fd, unsigned interest, FdHandler handler) {
  const Id id = core_.Watch(fd, interest, std::move(handler));
  Register(fd);
  return id;
}

void AsyncioLoop::ChangeWatch(Id watch, unsigned interest) {
  if (core_.watches.Change(watch, interest)) Register(core_.watches.Find(watch)->fd);
}

void AsyncioLoop::Unwatch(Id watch) {
  if (const auto fd = core_.watches.Remove(watch)) Register(*fd);
}

// Brings asyncio's registration of fd in line with the union of its watches' interests.
void AsyncioLoop::Register(int fd) {
  const std::vector<Id>& ids = core_.watches.On(fd);
  unsigned wanted = 0;
  for (const Id id : ids) wanted |= core_.watches.Find(id)->interest;
  wanted &= kReadable | kWritable;
  unsigned& registered = registered_[fd];
  const unsigned added = wanted & ~registered;
  const unsigned removed = registered & ~wanted;
  if (added & kReadable) CallLoop("add_reader", fd, onReadable_, fd);
  if (added & kWritable) CallLoop("add_writer", fd, onWritable_, fd);
  if (removed & kReadable) CallLoop("remove_reader", fd);
  if (removed & kWritable) CallLoop("remove_writer", fd);
  registered = wanted;
  if (ids.empty()) registered_.erase(fd);
}

void AsyncioLoop::OnReady(int fd, unsigned what) {
  // A copy: handlers may watch and unwatch. Each is asked again before it runs.
  const std::vector<Id> ids = core_.watches.On(fd);
  for (const Id id : ids) {
    auto* watch = core_.watches.Find(id);
    if (watch != nullptr && (watch->interest & what)) core_.watches.Call(*watch, what);
  }
}

double AsyncioLoop::LoopTime(TimePoint due) const {
  return Seconds(due) + offset_;
}

EventLoop::Id AsyncioLoop::At(TimePoint due, Handler handler) {
  const Id id = core_.At(due, std::move(handler));
  if (armed_.is_none() || due < armedFor_) Arm();
  return id;
}

void AsyncioLoop::Cancel(Id timer) {
  // The asyncio timer stays: when it comes it finds nothing due and arms for what is left.
  core_.timers.Cancel(timer);
}

// One asyncio timer, for the earliest of ours.
void AsyncioLoop::Arm() {
  if (!armed_.is_none()) {
    armed_.attr("cancel")();
    armed_ = py::none();
  }
  const auto first = core_.timers.NextDue();
  if (!first) return;
  armedFor_ = *first;
  armed_ = CallLoop("call_at", LoopTime(armedFor_), onTimer_);
}

void AsyncioLoop::OnTimer() {
  // The timers due now and set before: one that a handler sets runs at a later turn even when it
  // is already due, so that a timer re-arming itself cannot hold the loop.
  const TimePoint now = Now();
  const Id lastSet = core_.lastId;
  while (auto handler = core_.timers.TakeDue(now, lastSet)) (*handler)();
  if (armed_.is_none()) Arm();
}

void AsyncioLoop::Post(Handler handler) {
  if (std::this_thread::get_id() == thread_) {
    // False: a drain is on its way. Inside an entry the entry drains before it returns.
    // entered_ is the loop thread's own: another thread must not read it.
    if (core_.posted.Push(std::move(handler)) && !entered_) CallLoop("call_soon", drain_);
    return;
  }
  // Another thread touches nothing of Python: asking asyncio to wake would need the GIL, which
  // the loop's thread may hold while it waits for this thread once it has seen the handler run
  // (even a GIL taken first is let go inside the call that wakes asyncio, and then is not had
  // back).
  if (core_.posted.Push(std::move(handler))) {
    const std::uint64_t one = 1;
    // It fails only when the counter is full, and then the loop is awake already.
    [[maybe_unused]] const ssize_t put = ::write(wake_, &one, sizeof one);
  }
}

void AsyncioLoop::Drain() {
  // Only what was posted before: what these handlers post waits for this entry's end, or for
  // asyncio's next turn.
  for (std::size_t count = core_.posted.Size(); count > 0; --count) {
    auto handler = core_.posted.Take();
    if (!handler) break;
    (*handler)();
  }
  if (!entered_ && core_.posted.StillQueued()) CallLoop("call_soon", drain_);
}

// After a handler threw: what the entry had not run yet runs at asyncio's next turns (a ready
// descriptor is reported again by asyncio itself).
void AsyncioLoop::ScheduleLeftovers() {
  if (!core_.posted.Empty()) CallLoop("call_soon", drain_);
  if (armed_.is_none()) Arm();
}

}  // namespace tolvane::python
