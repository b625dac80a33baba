// Received bytes gathered into frames for a FrameSink. A frame ends at a silence of the gap after
// its last byte, when this side begins to write, or at End; it is reported once its end is known:
// by the bytes that come next, by this side's output, by End, or, when nothing follows, by a
// timer kFrameReportDelay after the frame's last byte. The timer is not set for every frame: it
// is moved on while frames keep coming, so on a busy line it never fires, and a round trip costs
// neither a timer nor a wake-up of the loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tolvane/platform/Checked.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/port/Frame.h"

namespace tolvane::port {

// How late a frame that nothing follows is reported, after its last byte.
inline constexpr std::chrono::milliseconds kFrameReportDelay{20};

class FrameGathering {
 public:
  explicit FrameGathering(EventLoop& loop) : loop_(loop) {}
  ~FrameGathering();
  FrameGathering(const FrameGathering&) = delete;
  FrameGathering& operator=(const FrameGathering&) = delete;

  // Frames go to `sink` from now on; an empty sink gathers nothing.
  void Sink(FrameSink sink);
  bool Active() const { return static_cast<bool>(sink_); }

  // Bytes read `at` (the loop's now); `gap` is the silence that ends a frame on this line.
  void Received(EventLoop::TimePoint at, std::span<const std::uint8_t> bytes,
                std::chrono::microseconds gap);
  // This side writes the first byte of `bytes` now: the frame received so far has ended.
  void Transmitted(std::span<const std::uint8_t> bytes);
  // The frame received so far has ended (the line closes).
  void End();

 private:
  void Report();
  void Look();
  void LookAt(EventLoop::TimePoint due);

  EventLoop& loop_;
  FrameSink sink_;
  ByteBuffer bytes_;  // of the frame being received
  EventLoop::TimePoint first_{};
  EventLoop::TimePoint last_{};
  std::chrono::microseconds gap_{};
  EventLoop::Id timer_ = 0;
  EventLoop::TimePoint due_{};  // of the timer
};

}  // namespace tolvane::port
