// Frames as a port saw them on its line, for captures and monitors: what it wrote in one go, or
// what arrived between silences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "tolvane/platform/EventLoop.h"

namespace tolvane::port {

struct Frame {
  bool transmitted;                     // written by this side, else received
  EventLoop::TimePoint first;           // when its first byte was written, or read
  std::span<const std::uint8_t> bytes;  // valid during the call only
};

// Called on the loop's thread, frames in the order they began.
using FrameSink = std::function<void(const Frame&)>;

// Received bytes that never fall silent are cut into frames of at most this many: no RTU frame
// is longer than 256 bytes, and noise must not grow without bound.
inline constexpr std::size_t kLongestFrame = 4096;

}  // namespace tolvane::port
