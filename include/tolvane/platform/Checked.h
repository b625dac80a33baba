// Checked narrowing and element access: a value that leaves its type raises overflow (6), an
// element outside a buffer raises subscript out of range (9).
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane {

using ByteBuffer = std::vector<std::uint8_t>;

template <typename To, typename From>
To Narrow(From value) {
  static_assert(std::numeric_limits<To>::is_integer && std::numeric_limits<From>::is_integer);
  if (!std::in_range<To>(value)) RaiseOverflow();
  return static_cast<To>(value);
}

inline std::uint8_t ToByte(long long value) {
  return Narrow<std::uint8_t>(value);
}
inline std::int16_t ToInt16(long long value) {
  return Narrow<std::int16_t>(value);
}
inline std::int32_t ToInt32(long long value) {
  return Narrow<std::int32_t>(value);
}

// Element `index` of a zero-based buffer; any index outside it raises subscript out of range.
template <typename T>
T& At(std::vector<T>& buffer, long long index) {
  if (index < 0 || static_cast<unsigned long long>(index) >= buffer.size())
    RaiseSubscriptOutOfRange();
  return buffer[static_cast<std::size_t>(index)];
}
template <typename T>
const T& At(const std::vector<T>& buffer, long long index) {
  if (index < 0 || static_cast<unsigned long long>(index) >= buffer.size())
    RaiseSubscriptOutOfRange();
  return buffer[static_cast<std::size_t>(index)];
}

// A buffer with indices 0 to lastIndex; a last index below 0 raises subscript out of range.
template <typename T>
std::vector<T> SizedBuffer(long long lastIndex) {
  if (lastIndex < 0) RaiseSubscriptOutOfRange();
  return std::vector<T>(static_cast<std::size_t>(lastIndex + 1));
}

}  // namespace tolvane
