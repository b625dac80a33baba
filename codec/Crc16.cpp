#include "tolvane/codec/modModbus.h"

namespace tolvane {
namespace {

struct Crc {
  std::uint8_t high = 0xFF;
  std::uint8_t low = 0xFF;
};

// Bit by bit, as the register is held in two bytes: the reflected polynomial 0xA001 splits into
// 0xA0 for the high byte and 0x01 for the low one. Elements are read through At so that a short
// buffer fails at the first element it lacks; n <= 0 reads nothing.
template <typename Buffer>
Crc Compute(Buffer& buffer, std::int16_t n) {
  const std::int16_t last = ToInt16(n - 1);  // n = -32768 has no last index
  Crc crc;
  for (long i = 0; i <= last; ++i) {
    crc.low ^= At(buffer, i);
    for (int step = 0; step < 8; ++step) {
      const bool carry = crc.low & 0x01;
      crc.low = static_cast<std::uint8_t>((crc.low >> 1) | ((crc.high & 0x01) << 7));
      crc.high = static_cast<std::uint8_t>(crc.high >> 1);
      if (carry) {
        crc.high ^= 0xA0;
        crc.low ^= 0x01;
      }
    }
  }
  return crc;
}

}  // namespace

void AppendCRC16(ByteBuffer& buffer, std::int16_t n) {
  const Crc crc = Compute(buffer, n);
  // The low byte stays stored even when the high byte has no room.
  At(buffer, n) = crc.low;
  At(buffer, ToInt16(n + 1)) = crc.high;
}

void CalcCRC16(const ByteBuffer& buffer, std::int16_t n, std::uint8_t& high, std::uint8_t& low) {
  const Crc crc = Compute(buffer, n);
  high = crc.high;
  low = crc.low;
}

}  // namespace tolvane
