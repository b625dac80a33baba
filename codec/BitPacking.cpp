#include <utility>

#include "tolvane/codec/modModbus.h"

namespace tolvane {

// Indices above 7 name no bit of a byte: false, without shifting past the type.
bool BitIsSet(std::uint8_t value, std::uint8_t bitIndex) {
  if (bitIndex > 7) return false;
  const auto mask = static_cast<std::uint8_t>(1u << bitIndex);
  return (value & mask) == mask;
}

// Built aside and handed over at the end, so a failing call leaves the caller's array as it was.
void UnpackBits(const ByteBuffer& bytes, std::int16_t startIndex, std::int16_t count,
                CoilArray& bits) {
  CoilArray unpacked = SizedBuffer<bool>(count - 1);
  long i = startIndex;
  for (long k = 0; k < count && i < static_cast<long>(bytes.size()); ++i) {
    const std::uint8_t value = At(bytes, i);
    for (std::uint8_t j = 0; j < 8 && k < count; ++j, ++k) unpacked[k] = BitIsSet(value, j);
  }
  bits = std::move(unpacked);
}

void PackBits(const HostArray<bool>& bits, std::int16_t count, ByteBuffer& bytes) {
  ByteBuffer packed = SizedBuffer<std::uint8_t>(ByteCountOf(count) - 1);
  for (long k = 0; k < count; ++k) {
    if (bits(k)) packed[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
  }
  bytes = std::move(packed);
}

}  // namespace tolvane
