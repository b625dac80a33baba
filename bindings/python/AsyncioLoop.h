// The EventLoop on a running asyncio loop: descriptors through add_reader and add_writer, timers
// through call_at on the loop's clock, posts through call_soon (call_soon_threadsafe from another
// thread). The adapter keeps its own order where asyncio does not promise one: timers due at the
// same moment run in the order set (one asyncio timer stands for the earliest), and several
// watches may share a descriptor (one reader and one writer per descriptor stand for them all).
//
// asyncio reports a hang-up as readable and writable alike, so a watch is never told kHangUp; a
// read finds out what happened, as the contract allows.
//
// Created, run and destroyed on the loop's thread with the GIL held; Post alone is safe from any
// thread. A Python call into asyncio that fails (a closed loop, say) raises kLoopFailure.
#pragma once

#include <pybind11/pybind11.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tolvane/platform/EventLoop.h"

namespace tolvane::python {

class AsyncioLoop final : public EventLoop {
 public:
  explicit AsyncioLoop(pybind11::object loop);
  ~AsyncioLoop() override;
  AsyncioLoop(const AsyncioLoop&) = delete;
  AsyncioLoop& operator=(const AsyncioLoop&) = delete;

  Id Watch(int fd, unsigned interest, FdHandler handler) override;
  void ChangeWatch(Id watch, unsigned interest) override;
  void Unwatch(Id watch) override;
  Id At(TimePoint due, Handler handler) override;
  void Cancel(Id timer) override;
  void Post(Handler handler) override;
  TimePoint Now() const override { return Clock::now(); }

  const pybind11::object& Loop() const { return loop_; }

 private:
  struct Watcher {
    int fd;
    unsigned interest;
    FdHandler handler;
  };
  struct Descriptor {
    unsigned registered = 0;  // what asyncio watches it for
    std::vector<Id> watches;  // in the order set
  };

  template <typename Work>
  static pybind11::cpp_function Entry(const std::shared_ptr<AsyncioLoop*>& self, Work work);
  void Register(int fd);
  void OnReady(int fd, unsigned what);
  void Arm();
  void OnTimer();
  void Drain();
  double LoopTime(TimePoint due) const;
  template <typename... Args>
  pybind11::object CallLoop(const char* method, Args&&... args) const;

  pybind11::object loop_;
  // What asyncio calls back; each finds the adapter through self_, which is cleared when it
  // goes, so that a callback asyncio still holds does nothing.
  std::shared_ptr<AsyncioLoop*> self_;
  pybind11::object onReadable_, onWritable_, onTimer_, drain_;
  std::thread::id thread_;
  double offset_ = 0;  // asyncio's clock minus the steady clock, in seconds
  Id lastId_ = 0;

  std::map<Id, Watcher> watches_;
  std::map<int, Descriptor> descriptors_;

  std::map<std::pair<TimePoint, Id>, Handler> timers_;  // due, then the order set
  std::map<Id, TimePoint> timerDue_;
  pybind11::object armed_;  // the asyncio timer for the earliest, or None
  TimePoint armedFor_{};

  bool entered_ = false;  // an entry from asyncio is running its work, on the loop's thread

  std::mutex postMutex_;
  std::deque<Handler> posted_;
  bool drainScheduled_ = false;
};

}  // namespace tolvane::python
