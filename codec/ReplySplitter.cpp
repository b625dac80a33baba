#include <algorithm>

#include "tolvane/codec/modModbus.h"

namespace tolvane {

// Address, function code, at least one payload byte and the two CRC bytes. A shorter frame fails
// before any output is written.
constexpr long kShortestReply = 5;

void SplitReply(const ByteBuffer& frame, bool& crcValid, std::uint8_t& slaveAddress,
                std::uint8_t& functionCode, ByteBuffer& payload, std::int16_t& payloadLength) {
  const std::int16_t n = ToInt16(static_cast<long long>(frame.size()));
  if (n < kShortestReply) RaiseSubscriptOutOfRange();

  std::uint8_t high = 0;
  std::uint8_t low = 0;
  CalcCRC16(frame, ToInt16(n - 2), high, low);
  // Copied before any output is written: the caller may hand the frame in as the payload too.
  ByteBuffer body(frame.begin() + 2, frame.end() - 2);
  const bool valid = low == frame[n - 2] && high == frame[n - 1];

  slaveAddress = frame[0];
  functionCode = frame[1];
  payloadLength = ToInt16(n - 4);
  crcValid = valid;
  payload = std::move(body);
}

}  // namespace tolvane
