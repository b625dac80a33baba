/*
 * Builds a repeating timer from one-shot loop timers, with at most one pending; each firing sets
 * the next.
 */
#include "platform/fake/FakeTimer.h"

namespace tolvane::fake {

FakeTimer::FakeTimer(FakeLoop& loop) : loop_(loop) {}

FakeTimer::~FakeTimer() {
  // The pending callback captures this, so it must not outlive the timer.
  Stop();
}

void FakeTimer::Enabled(bool enabled) {
  failures_.Check("Enabled");
  enabled_ = enabled;
  if (enabled) {
    Restart();
  } else {
    Stop();
  }
}

void FakeTimer::Interval(std::int32_t milliseconds) {
  failures_.Check("Interval");
  if (milliseconds < 0) throw RuntimeFailure(kInvalidPropertyValue, "Invalid property value");
  intervalWrites.push_back(milliseconds);
  interval_ = milliseconds;
  // An interval of 0 cancels the count but leaves enabled_ true, so a later positive write starts
  // counting again.
  if (enabled_) Restart();
}

void FakeTimer::Restart() {
  Stop();
  if (interval_ <= 0) return;
  dueAt_ = loop_.Now() + std::chrono::milliseconds(interval_);
  pending_ = loop_.At(*dueAt_, [this] {
    // This id has fired; forgetting it keeps the Stop inside Restart from cancelling it.
    pending_ = 0;
    // The next count starts before the handler runs, which may stop or restart it.
    Restart();
    if (handler_) handler_();
  });
}

void FakeTimer::Stop() {
  if (pending_ != 0) loop_.Cancel(pending_);
  pending_ = 0;
  dueAt_.reset();
}

}  // namespace tolvane::fake
