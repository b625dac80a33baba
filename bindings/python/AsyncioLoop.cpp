#include "bindings/python/AsyncioLoop.h"

#include <cmath>
#include <exception>
#include <utility>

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
// the control kept is raised from here, to asyncio's exception handler, once the work is done.
template <typename Work>
py::cpp_function AsyncioLoop::Entry(const std::shared_ptr<AsyncioLoop*>& self, Work work) {
  return py::cpp_function([self, work](py::args args) {
    AsyncioLoop* loop = *self;
    if (loop == nullptr) return;
    PendingError::Scope scope;
    loop->entered_ = true;
    try {
      work(*loop, args);
    } catch (...) {
      if (*self != nullptr) loop->entered_ = false;
      throw;
    }
    if (*self != nullptr) loop->entered_ = false;
    // What this drain's handlers post is scheduled for asyncio's next turn, so that work which
    // posts itself again cannot hold the loop.
    if (*self != nullptr) loop->Drain();
    scope.Raise();
  });
}

namespace {

// Runs each handler; a C++ exception from one does not keep the others from running, and the
// first is thrown again once all have.
class Handlers {
 public:
  template <typename F>
  void Run(F&& handler) {
    try {
      handler();
    } catch (...) {
      if (!first_) first_ = std::current_exception();
    }
  }
  void Rethrow() {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::exception_ptr first_;
};

}  // namespace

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
  // The default loop's clock is CLOCK_MONOTONIC, as the steady clock is: no offset. A loop with
  // a clock of its own gets the difference.
  const double difference = CallLoop("time").cast<double>() - Seconds(Clock::now());
  if (std::abs(difference) > 1e-3) offset_ = difference;
}

AsyncioLoop::~AsyncioLoop() {
  *self_ = nullptr;
  for (auto& [fd, d] : descriptors_) {
    try {
      if (d.registered & kReadable) loop_.attr("remove_reader")(fd);
      if (d.registered & kWritable) loop_.attr("remove_writer")(fd);
    } catch (py::error_already_set&) {
      // A loop already closed holds no registrations.
    }
  }
  try {
    if (!armed_.is_none()) armed_.attr("cancel")();
  } catch (py::error_already_set&) {
  }
}

EventLoop::Id AsyncioLoop::Watch(int fd, unsigned interest, FdHandler handler) {
  const Id id = ++lastId_;
  watches_.emplace(id, Watcher{fd, interest, std::move(handler)});
  descriptors_[fd].watches.push_back(id);
  Register(fd);
  return id;
}

void AsyncioLoop::ChangeWatch(Id watch, unsigned interest) {
  const auto it = watches_.find(watch);
  if (it == watches_.end() || it->second.interest == interest) return;
  it->second.interest = interest;
  Register(it->second.fd);
}

void AsyncioLoop::Unwatch(Id watch) {
  const auto it = watches_.find(watch);
  if (it == watches_.end()) return;
  const int fd = it->second.fd;
  watches_.erase(it);
  std::erase(descriptors_[fd].watches, watch);
  Register(fd);
}

// Brings asyncio's registration of fd in line with the union of its watches' interests.
void AsyncioLoop::Register(int fd) {
  auto& d = descriptors_[fd];
  unsigned wanted = 0;
  for (const Id id : d.watches) wanted |= watches_.at(id).interest;
  wanted &= kReadable | kWritable;
  const unsigned added = wanted & ~d.registered;
  const unsigned removed = d.registered & ~wanted;
  if (added & kReadable) CallLoop("add_reader", fd, onReadable_, fd);
  if (added & kWritable) CallLoop("add_writer", fd, onWritable_, fd);
  if (removed & kReadable) CallLoop("remove_reader", fd);
  if (removed & kWritable) CallLoop("remove_writer", fd);
  d.registered = wanted;
  if (d.watches.empty()) descriptors_.erase(fd);
}

void AsyncioLoop::OnReady(int fd, unsigned what) {
  const auto d = descriptors_.find(fd);
  if (d == descriptors_.end()) return;
  // A copy: handlers may watch and unwatch. Each is asked again before it runs.
  const std::vector<Id> ids = d->second.watches;
  Handlers handlers;
  for (const Id id : ids) {
    const auto it = watches_.find(id);
    if (it == watches_.end() || !(it->second.interest & what)) continue;
    const FdHandler handler = it->second.handler;  // it may unwatch itself
    handlers.Run([&] { handler(what); });
  }
  handlers.Rethrow();
}

double AsyncioLoop::LoopTime(TimePoint due) const {
  return Seconds(due) + offset_;
}

EventLoop::Id AsyncioLoop::At(TimePoint due, Handler handler) {
  const Id id = ++lastId_;
  timers_.emplace(std::make_pair(due, id), std::move(handler));
  timerDue_.emplace(id, due);
  if (armed_.is_none() || due < armedFor_) Arm();
  return id;
}

void AsyncioLoop::Cancel(Id timer) {
  const auto it = timerDue_.find(timer);
  if (it == timerDue_.end()) return;
  timers_.erase({it->second, timer});
  timerDue_.erase(it);
  // The asyncio timer stays: when it comes it finds nothing due and arms for what is left.
}

// One asyncio timer, for the earliest of ours.
void AsyncioLoop::Arm() {
  if (!armed_.is_none()) {
    armed_.attr("cancel")();
    armed_ = py::none();
  }
  if (timers_.empty()) return;
  armedFor_ = timers_.begin()->first.first;
  armed_ = CallLoop("call_at", LoopTime(armedFor_), onTimer_);
}

void AsyncioLoop::OnTimer() {
  // The timers due now, taken first: one that a handler sets runs at a later turn even when it
  // is already due, so that a timer re-arming itself cannot hold the loop.
  const TimePoint now = Now();
  std::vector<Id> due;
  for (const auto& [key, handler] : timers_) {
    if (key.first > now) break;
    due.push_back(key.second);
  }
  Handlers handlers;
  for (const Id id : due) {
    const auto it = timerDue_.find(id);
    if (it == timerDue_.end()) continue;  // cancelled by a handler before it
    auto node = timers_.extract({it->second, id});
    timerDue_.erase(it);
    handlers.Run(node.mapped());
  }
  if (armed_.is_none()) Arm();
  handlers.Rethrow();
}

void AsyncioLoop::Post(Handler handler) {
  if (std::this_thread::get_id() == thread_) {
    bool schedule = false;
    {
      std::lock_guard<std::mutex> lock(postMutex_);
      posted_.push_back(std::move(handler));
      // Inside an entry the entry drains before it returns. entered_ is the loop thread's own:
      // another thread must not read it.
      schedule = !drainScheduled_ && !entered_;
      drainScheduled_ = drainScheduled_ || schedule;
    }
    if (schedule) CallLoop("call_soon", drain_);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    if (drainScheduled_) {
      posted_.push_back(std::move(handler));
      return;
    }
  }
  // Another thread takes the GIL before its handler can run, never after: the loop's thread may
  // run it, see its work done and wait for this thread while it holds the GIL. The C API's own
  // way for a thread Python may not know: pybind11's scoped acquire (2.10, on Python 3.11)
  // crashed here deleting the thread state it had made.
  const PyGILState_STATE state = PyGILState_Ensure();
  try {
    bool schedule = false;
    {
      std::lock_guard<std::mutex> lock(postMutex_);
      posted_.push_back(std::move(handler));
      schedule = !drainScheduled_;
      drainScheduled_ = true;
    }
    if (schedule) CallLoop("call_soon_threadsafe", drain_);
  } catch (...) {
    PyGILState_Release(state);
    throw;
  }
  PyGILState_Release(state);
}

void AsyncioLoop::Drain() {
  std::deque<Handler> batch;
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    batch.swap(posted_);
    drainScheduled_ = false;
  }
  Handlers handlers;
  for (Handler& handler : batch) handlers.Run(handler);
  handlers.Rethrow();
}

}  // namespace tolvane::python
