// An event loop that passes everything on to another and measures, on the way, how late each of
// its timers runs and how long after a watched descriptor was last found readable. Given to a
// control's serial port, the second is the silence the port keeps before a query it held back:
// from the read of the reply's last byte to the write of the query, which follows in the same
// handler. The cost is one more handler object per timer.
#pragma once

#include <optional>
#include <utility>

#include "bench/Lateness.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::bench {

class MeteredLoop final : public EventLoop {
 public:
  // Timer lateness goes to `lateness`, which several loops may share (on one thread); the time
  // from the last readable descriptor to each timer that ran after it to `sinceReadable`, if
  // given.
  MeteredLoop(EventLoop& base, Durations& lateness, Durations* sinceReadable = nullptr)
      : base_(base), lateness_(lateness), sinceReadable_(sinceReadable) {}

  Id Watch(int fd, unsigned interest, FdHandler handler) override {
    return base_.Watch(fd, interest, [this, handler = std::move(handler)](unsigned ready) {
      if (ready & kReadable) lastReadable_ = base_.Now();
      handler(ready);
    });
  }
  void ChangeWatch(Id watch, unsigned interest) override { base_.ChangeWatch(watch, interest); }
  void Unwatch(Id watch) override { base_.Unwatch(watch); }
  Id At(TimePoint due, Handler handler) override {
    return base_.At(due, [this, due, handler = std::move(handler)] {
      const auto now = base_.Now();
      lateness_.Add(now - due);
      if (sinceReadable_ && lastReadable_) sinceReadable_->Add(now - *lastReadable_);
      handler();
    });
  }
  void Cancel(Id timer) override { base_.Cancel(timer); }
  void Post(Handler handler) override { base_.Post(std::move(handler)); }
  TimePoint Now() const override { return base_.Now(); }

 private:
  EventLoop& base_;
  Durations& lateness_;
  Durations* sinceReadable_;
  std::optional<TimePoint> lastReadable_;
};

}  // namespace tolvane::bench
