// The reply timer on any event loop's clock. While enabled it fires every Interval milliseconds,
// on the loop's thread; enabling or a new interval restarts the count. A negative interval is
// refused with kInvalidPropertyValue and changes nothing.
#pragma once

#include <cstdint>
#include <functional>

#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/Timer.h"

namespace tolvane::port {

class LoopTimer : public Timer {
 public:
  // The interval until someone sets one: the control's reply timeout at creation, so that a
  // query sent before RespondTimeOut is ever written still ends with its timeout.
  static constexpr std::int32_t kDefaultInterval = 500;

  explicit LoopTimer(EventLoop& loop) : loop_(loop) {}
  ~LoopTimer() override;
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  bool Enabled() const override { return enabled_; }
  void Enabled(bool enabled) override;
  std::int32_t Interval() const override { return interval_; }
  // A running count starts again with the new interval.
  void Interval(std::int32_t milliseconds) override;
  void OnTimer(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  void Arm(EventLoop::TimePoint from);
  void Disarm();

  EventLoop& loop_;
  bool enabled_ = false;
  std::int32_t interval_ = kDefaultInterval;
  EventLoop::Id pending_ = 0;
  std::function<void()> handler_;
};

}  // namespace tolvane::port
