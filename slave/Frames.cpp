#include <algorithm>

#include "slave/Slave.h"
#include "tolvane/codec/FunctionCodes.h"
#include "tolvane/codec/modModbus.h"

namespace tolvane::slave {

namespace {

// The longest RTU frame: address, 253 bytes of protocol data unit, CRC.
constexpr std::size_t kMaxFrame = 256;
constexpr std::size_t kMinFrame = 4;

std::uint16_t Crc(std::span<const std::uint8_t> bytes) {
  ByteBuffer buffer(bytes.begin(), bytes.end());
  std::uint8_t high = 0, low = 0;
  CalcCRC16(buffer, static_cast<std::int16_t>(buffer.size()), high, low);
  return static_cast<std::uint16_t>(high << 8 | low);
}

}  // namespace

std::optional<std::size_t> RequestLength(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 2 && SentFunctionCode(bytes[1]) == nullptr) return std::nullopt;
  return RequestLengthOf(bytes);
}

void AppendCrc(Bytes& frame) {
  const std::uint16_t crc = Crc(frame);
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool CrcMatches(std::span<const std::uint8_t> frame) {
  if (frame.size() < kMinFrame) return false;
  const std::uint16_t crc = Crc(frame.first(frame.size() - 2));
  return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

namespace {

// The front of the bytes alone, without looking past a request that has not ended.
Scan ScanFront(std::span<const std::uint8_t> bytes, const Addresses& ids) {
  const std::optional<std::size_t> length = RequestLength(bytes);
  if (length) {
    if (*length == 0 || bytes.size() < *length) return {ScanKind::kIncomplete};
    return {CrcMatches(bytes.first(*length)) ? ScanKind::kRequest : ScanKind::kDamaged, *length};
  }
  // A function code of unknown layout ends at the first length whose CRC matches. Among many
  // lengths a CRC matches by chance now and then, so such frames count only for the slaves
  // served: one for another slave is dropped byte by byte (or at the silence) all the same.
  if (!ids.Contains(bytes[0]) && bytes[0] != kBroadcast) return {ScanKind::kDamaged};
  const std::size_t limit = std::min(bytes.size(), kMaxFrame);
  for (std::size_t n = kMinFrame; n <= limit; ++n) {
    if (CrcMatches(bytes.first(n))) return {ScanKind::kRequest, n};
  }
  if (bytes.size() >= kMaxFrame) return {ScanKind::kDamaged, kMaxFrame};
  return {ScanKind::kIncomplete};
}

}  // namespace

Scan ScanRequest(std::span<const std::uint8_t> bytes, const Addresses& ids) {
  const Scan front = ScanFront(bytes, ids);
  if (front.kind != ScanKind::kIncomplete) return front;
  // Noise that looks like the start of a long request must not hold back a complete request
  // that arrived behind it without a silence between them. Only known layouts are looked for
  // there: a stray CRC match of unknown layout is far likelier.
  for (std::size_t at = 1; at + kMinFrame <= bytes.size(); ++at) {
    const auto rest = bytes.subspan(at);
    if (RequestLength(rest) && ScanFront(rest, ids).kind == ScanKind::kRequest) {
      return {ScanKind::kDamaged};
    }
  }
  return front;
}

Bytes ExceptionReply(std::uint8_t address, std::uint8_t functionCode, std::uint8_t code) {
  Bytes reply{address, static_cast<std::uint8_t>(functionCode | 0x80), code};
  AppendCrc(reply);
  return reply;
}

}  // namespace tolvane::slave
