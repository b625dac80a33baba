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
//
// A handler that throws ends the callback asyncio made: what that callback had not run yet is
// scheduled for asyncio's next turns, and the exception, as a Python one, goes to the loop's
// exception handler (asyncio's way to tell the code that runs the loop).
#pragma once

#include <pybind11/pybind11.h>

#include <map>
#include <memory>
#include <thread>

#include "platform/loop/LoopCore.h"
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
  template <typename Work>
  static pybind11::cpp_function Entry(const std::shared_ptr<AsyncioLoop*>& self, Work work);
  void Register(int fd);
  void OnReady(int fd, unsigned what);
  void Arm();
  void OnTimer();
  void Drain();
  void ScheduleLeftovers();
  double LoopTime(TimePoint due) const;
  template <typename... Args>
  pybind11::object CallLoop(const char* method, Args&&... args) const;

  pybind11::object loop_;
  // What asyncio calls back; each finds the adapter through self_, which is cleared when it
  // goes, so that a callback asyncio still holds does nothing.
  std::shared_ptr<AsyncioLoop*> self_;
  pybind11::object onReadable_, onWritable_, onTimer_, drain_, onWake_;
  int wake_ = -1;  // an eventfd asyncio reads: how other threads wake it
  std::thread::id thread_;
  double offset_ = 0;  // asyncio's clock minus the steady clock, in seconds

  loop::LoopCore core_;
  std::map<int, unsigned> registered_;  // what asyncio watches each descriptor for
  pybind11::object armed_;              // the asyncio timer for the earliest, or None
  TimePoint armedFor_{};

  bool entered_ = false;  // an entry from asyncio is running its work, on the loop's thread
};

}  // namespace tolvane::python
