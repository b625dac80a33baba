#include "capture/Framing.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "tolvane/codec/FunctionCodes.h"
#include "tolvane/codec/modModbus.h"

namespace tolvane::capture {

namespace {

// Address, function code and CRC: nothing shorter is a frame.
constexpr std::size_t kShortestFrame = 4;

// The lengths a frame beginning here could have, as a request or as a reply, shortest first.
std::vector<std::size_t> Candidates(std::span<const std::uint8_t> bytes) {
  std::vector<std::size_t> lengths;
  for (const std::optional<std::size_t> length : {RequestLengthOf(bytes), ReplyLengthOf(bytes)}) {
    if (length && *length >= kShortestFrame) lengths.push_back(*length);
  }
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  return lengths;
}

// A frame with a good CRC begins the bytes and ends inside them or at their end.
bool GoodFrameBegins(std::span<const std::uint8_t> bytes) {
  for (const std::size_t length : Candidates(bytes)) {
    if (length <= bytes.size() && CrcGood(bytes.first(length))) return true;
  }
  return false;
}

}  // namespace

bool CrcGood(std::span<const std::uint8_t> frame) {
  if (frame.size() < kShortestFrame) return false;
  const ByteBuffer body(frame.begin(), frame.end() - 2);
  std::uint8_t high = 0, low = 0;
  CalcCRC16(body, static_cast<std::int16_t>(body.size()), high, low);
  return frame[frame.size() - 2] == low && frame[frame.size() - 1] == high;
}

std::size_t FirstFrameLength(std::span<const std::uint8_t> bytes) {
  const std::vector<std::size_t> lengths = Candidates(bytes);
  for (const std::size_t length : lengths) {
    if (length < bytes.size() && CrcGood(bytes.first(length))) return length;
  }
  for (const std::size_t length : lengths) {
    if (length < bytes.size() && GoodFrameBegins(bytes.subspan(length))) return length;
  }
  return bytes.size();
}

}  // namespace tolvane::capture
