#include <cmath>

#include "tolvane/codec/modModbus.h"

namespace tolvane {
namespace {

// Nearest integer, a tie going to the even one, whatever the floating-point rounding mode is.
float RoundHalfEven(float q) {
  const float down = std::floor(q);
  const float rest = q - down;
  if (rest > 0.5f) return down + 1.0f;
  if (rest < 0.5f) return down;
  return std::fmod(down, 2.0f) == 0.0f ? down : down + 1.0f;
}

}  // namespace

// The rounding step is why the accepted range is -4..2040 rather than 0..2040: -0.5 rounds to
// (negative) zero, which is a valid byte, while 2044 / 8 = 255.5 rounds to 256.
std::uint8_t ByteCountOf(std::int16_t n) {
  const float q = static_cast<float>(n) / 8.0f;
  const float rounded = RoundHalfEven(q);
  const std::uint8_t r = ToByte(static_cast<long long>(rounded));
  if (q > rounded) return ToByte(r + 1);
  return r;
}

}  // namespace tolvane
