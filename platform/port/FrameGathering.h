// Received bytes gathered into frames for a FrameSink. A frame ends at a silence of the gap after
// its last byte, when this side begins to write, or at End; it is reported once its end is known:
// by the bytes that come next, by this side's output, by End, or by a timer that looks at most
// every kFrameReportDelay. The timer is not set again for every frame, so a round trip that
// follows at once costs no timer of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tolvane/platform/Checked.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/port/Frame.h"

namespace tolvane::port {

// How late a frame that nothing follows may be reported after its silence began.
inline constexpr std::chrono::milliseconds kFrameReportDelay{10};

class FrameGathering {
 public:
  explicit FrameGathering(EventLoop& loop) : loop_(loop) {}
  ~FrameGathering();
  FrameGathering(const FrameGathering&) = delete;
  FrameGathering& operator=(const FrameGathering&) = delete;

  // Frames go to `sink` from now on; an empty sink gathers nothing.
  void Sink(FrameSink sink);
  bool Active() const { return static_cast<bool>(sink_); }

  // Bytes read now; `gap` is the silence that ends a frame on this line.
  void Received(std::span<const std::uint8_t> bytes, std::chrono::microseconds gap);
  // This side writes the first byte of `bytes` now: the frame received so far has ended.
  void Transmitted(std::span<const std::uint8_t> bytes);
  // The frame received so far has ended (the line closes).
  void End();

 private:
  void Report();
  void Look();

  EventLoop& loop_;
  FrameSink sink_;
  ByteBuffer bytes_;  // of the frame being received
  EventLoop::TimePoint first_{};
  EventLoop::TimePoint last_{};
  std::chrono::microseconds gap_{};
  EventLoop::Id timer_ = 0;
};

}  // namespace tolvane::port
