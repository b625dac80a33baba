// The reply clock on a FakeLoop's manual clock. Enabled(true) starts counting one Interval from
// the loop's now (restarting a running count); each time the count elapses the handler runs
// through the loop and the next count starts. An interval of 0 never fires.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/FailureScript.h"
#include "platform/fake/FakeLoop.h"
#include "tolvane/platform/Timer.h"

namespace tolvane::fake {

inline constexpr int kInvalidPropertyValue = 380;

class FakeTimer : public Timer {
 public:
  explicit FakeTimer(FakeLoop& loop);
  ~FakeTimer() override;

  bool Enabled() const override { return enabled_; }
  void Enabled(bool enabled) override;
  std::int32_t Interval() const override { return interval_; }
  // A negative interval raises 380 "Invalid property value" and changes nothing; a new interval
  // restarts a running count.
  void Interval(std::int32_t milliseconds) override;
  void OnTimer(std::function<void()> handler) override { handler_ = std::move(handler); }

  // The next call of "Enabled" or "Interval" (write) raises failure.
  void FailNext(const std::string& member, RuntimeFailure failure) {
    failures_.FailNext(member, std::move(failure));
  }

  std::vector<std::int32_t> intervalWrites;  // every accepted Interval write, in order
  // When the running count elapses, on the loop's clock; nothing while nothing is counting.
  std::optional<EventLoop::TimePoint> DueAt() const { return dueAt_; }

 private:
  void Restart();
  void Stop();

  FakeLoop& loop_;
  FailureScript failures_;
  std::function<void()> handler_;
  bool enabled_ = false;
  std::int32_t interval_ = 0;
  FakeLoop::Id pending_ = 0;
  std::optional<EventLoop::TimePoint> dueAt_;
};

}  // namespace tolvane::fake
