/*
 * Calls handler_ at intervals by setting a new loop timer each time the last one fires. Enabled
 * and Interval both drop the pending timer and begin a full count from now.
 */
#include "tolvane/platform/port/LoopTimer.h"

#include <string>

#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::port {

LoopTimer::~LoopTimer() {
  Disarm();
}

void LoopTimer::Enabled(bool enabled) {
  enabled_ = enabled;
  Disarm();
  if (enabled_) Arm(loop_.Now());
}

void LoopTimer::Interval(std::int32_t milliseconds) {
  if (milliseconds < 0) {
    throw RuntimeFailure(kInvalidPropertyValue,
                         "Invalid property value: Interval " + std::to_string(milliseconds));
  }
  interval_ = milliseconds;
  Disarm();
  if (enabled_) Arm(loop_.Now());
}

void LoopTimer::Arm(EventLoop::TimePoint from) {
  // With an interval of 0 the timer can be enabled but never fires.
  if (interval_ == 0) return;
  pending_ = loop_.At(from + std::chrono::milliseconds(interval_), [this] {
    // The fired timer is spent; Arm then stores the new id, so a handler that disables the timer
    // cancels the right one.
    pending_ = 0;
    Arm(loop_.Now());  // before the handler, which may stop or restart the count
    if (handler_) handler_();
  });
}

void LoopTimer::Disarm() {
  if (pending_) loop_.Cancel(pending_);
  pending_ = 0;
}

}  // namespace tolvane::port
