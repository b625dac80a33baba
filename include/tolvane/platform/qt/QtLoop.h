// The event loop of a Qt application: the EventLoop interface on the Qt event loop of the thread
// that creates it (the GUI thread), with no thread of its own. Descriptors are watched by
// QSocketNotifiers; timers share one timerfd, so due times keep the epoll loop's microseconds
// where QTimer would round them to milliseconds (a frame gap is 1.75 ms above 19200 baud); posts
// are Qt events, which also wake the loop from other threads.
//
// Readiness is what poll(2) reports at the moment the handler runs, mapped as the epoll loop maps
// it: kHangUp is told, and a watch whose descriptor is not open is told once and then dropped.
//
// One handler at a time, each to its end, also when a handler runs a nested Qt loop (a modal
// message box): what becomes due meanwhile waits until the running handler returns.
//
// Qt's dispatch never sees a handler's exception (Qt does not let one pass through it). The
// loop keeps it, its handlers wait from then on, and Qt's running event loops are told to exit
// with EXIT_FAILURE; Exec() then throws it, as EpollLoop::Run would. A host that runs Qt's loop
// by other means (its own exec(), processEvents) asks Failed() and takes it with
// RethrowFailure(). The loop's handlers run again once it is taken.
#pragma once

#include <functional>
#include <memory>

#include "tolvane/platform/EventLoop.h"

namespace tolvane::qt {

class QtLoop final : public EventLoop {
 public:
  // Needs a QCoreApplication. Raises kLoopFailure when the timer descriptor cannot be made.
  QtLoop();
  ~QtLoop() override;
  QtLoop(const QtLoop&) = delete;
  QtLoop& operator=(const QtLoop&) = delete;

  Id Watch(int fd, unsigned interest, FdHandler handler) override;
  void ChangeWatch(Id watch, unsigned interest) override;
  void Unwatch(Id watch) override;
  Id At(TimePoint due, Handler handler) override;
  void Cancel(Id timer) override;
  void Post(Handler handler) override;
  TimePoint Now() const override { return Clock::now(); }

  // Runs Qt's event loop (QCoreApplication::exec()) and returns what it returns, or throws what
  // a handler threw.
  int Exec();
  // Whether a handler's exception waits to be taken.
  bool Failed() const;
  // Throws the exception a handler threw, if one waits, and lets the loop's handlers run again.
  void RethrowFailure();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tolvane::qt
