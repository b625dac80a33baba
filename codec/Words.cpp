#include "tolvane/codec/modModbus.h"

namespace tolvane {

// Only the bit pattern matters: 0x80 0x00 is -32768, not an overflow.
void JoinBytes(std::uint8_t high, std::uint8_t low, std::int16_t& word) {
  word = static_cast<std::int16_t>(static_cast<std::uint16_t>((high << 8) | low));
}

void SplitWord(std::int16_t value, std::uint8_t& high, std::uint8_t& low) {
  const auto pattern = static_cast<std::uint16_t>(value);
  high = static_cast<std::uint8_t>(pattern >> 8);
  low = static_cast<std::uint8_t>(pattern & 0xFF);
}

}  // namespace tolvane
