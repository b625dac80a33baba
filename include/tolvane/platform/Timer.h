// The reply clock the control embeds. Its notification runs through the message loop, never from
// inside a call into the timer.
#pragma once

#include <cstdint>
#include <functional>

namespace tolvane {

class Timer {
 public:
  virtual ~Timer() = default;

  virtual bool Enabled() const = 0;
  // true starts counting one Interval from now (restarting a running count); false stops it.
  virtual void Enabled(bool enabled) = 0;
  virtual std::int32_t Interval() const = 0;
  // Milliseconds; 0 means the timer never fires. A negative interval raises failure 380.
  virtual void Interval(std::int32_t milliseconds) = 0;
  // Raised each time the interval elapses while the timer is enabled.
  virtual void OnTimer(std::function<void()> handler) = 0;
};

}  // namespace tolvane
