/*
 * Cuts a stream of received bytes into frames by the silence between reads. Received appends to
 * bytes_ and keeps the times of the first and last read; a full buffer, a late next read,
 * Transmitted, End or the timer's Look then hands the bytes to the sink through Report, which
 * empties the buffer for the next frame.
 */
#include "platform/port/FrameGathering.h"

#include <algorithm>
#include <utility>

namespace tolvane::port {

FrameGathering::~FrameGathering() {
  if (timer_ != 0) loop_.Cancel(timer_);
}

void FrameGathering::Sink(FrameSink sink) {
  sink_ = std::move(sink);
  bytes_.clear();
}

void FrameGathering::Received(EventLoop::TimePoint now, std::span<const std::uint8_t> bytes,
                              std::chrono::microseconds gap) {
  if (!sink_ || bytes.empty()) return;
  // Tested against the gap that came with the bytes already held; the new gap counts from this
  // read on.
  if (!bytes_.empty() && now - last_ >= gap_) Report();
  gap_ = gap;
  while (!bytes.empty()) {
    if (bytes_.empty()) first_ = now;
    // Report empties bytes_ as soon as it reaches kLongestFrame, so this is at least 1 and the
    // loop always moves forward.
    const std::size_t taken = std::min(bytes.size(), kLongestFrame - bytes_.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    bytes = bytes.subspan(taken);
    if (bytes_.size() == kLongestFrame) Report();
  }
  last_ = now;
  if (bytes_.empty()) return;
  // Moved on only once it is half spent, so a busy line moves it a few times a second.
  const auto delay = std::max<EventLoop::Clock::duration>(gap_, kFrameReportDelay);
  // With a delay of 20 ms, a timer due in 8 ms is moved and one due in 12 ms is left alone.
  if (timer_ == 0 || due_ < now + delay / 2) LookAt(now + delay);
}

void FrameGathering::LookAt(EventLoop::TimePoint due) {
  if (timer_ != 0) loop_.Cancel(timer_);
  due_ = due;
  timer_ = loop_.At(due, [this] { Look(); });
}

void FrameGathering::Look() {
  timer_ = 0;
  if (bytes_.empty()) return;
  if (loop_.Now() - last_ >= gap_) {
    Report();
    return;
  }
  // The timer was not moved for the latest bytes, so it is set again, counted from the last of
  // them.
  LookAt(last_ + std::max<EventLoop::Clock::duration>(gap_, kFrameReportDelay));
}

void FrameGathering::Transmitted(std::span<const std::uint8_t> bytes) {
  if (!sink_) return;
  End();
  sink_(Frame{true, loop_.Now(), bytes});
}

void FrameGathering::End() {
  if (!bytes_.empty()) Report();
}

void FrameGathering::Report() {
  sink_(Frame{false, first_, bytes_});
  bytes_.clear();
}

}  // namespace tolvane::port
