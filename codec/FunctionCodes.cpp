#include "tolvane/codec/FunctionCodes.h"

#include "tolvane/codec/modModbus.h"

namespace tolvane {

namespace {

// Address, function code and the two CRC bytes around a reply's byte count and data.
constexpr std::int16_t kReplyOverhead = 5;
// Address, function code, address and count written, CRC.
constexpr std::int16_t kWrittenReplyLength = 8;
// Address, function code + 0x80, exception code, CRC.
constexpr std::size_t kExceptionReplyLength = 5;
// Address, function code, then a read's byte count.
constexpr std::size_t kReplyByteCountAt = 2;

}  // namespace

long long RequestFrameLength(RequestLayout layout, long long blockBytes) {
  switch (layout) {
    case RequestLayout::kAddressCount:
      return 8;
    case RequestLayout::kAddressData2:
      return 8;
    case RequestLayout::kNone:
      return 4;
    case RequestLayout::kCoilBlock:
      return blockBytes + 9;
    case RequestLayout::kRegisterBlock:
      return blockBytes + 9;
    case RequestLayout::kCountedData:
      return blockBytes + 5;
    case RequestLayout::kAddressData4:
      return 10;
    case RequestLayout::kRawData:
      return blockBytes + 4;
    case RequestLayout::kAddress:
      return 6;
  }
  return 0;
}

std::optional<std::size_t> BlockCountAt(RequestLayout layout) {
  switch (layout) {
    case RequestLayout::kCoilBlock:
    case RequestLayout::kRegisterBlock:
      return 6;  // after address, function code, address and count
    case RequestLayout::kCountedData:
      return 2;
    default:
      return std::nullopt;
  }
}

bool HasBlock(RequestLayout layout) {
  return BlockCountAt(layout) || layout == RequestLayout::kRawData;
}

std::int16_t NormalReplyLength(ReplyData reply, std::int16_t count, std::int16_t requestLength) {
  switch (reply) {
    case ReplyData::kNotSent:
      return 0;
    case ReplyData::kCoils:
      return ToInt16(ByteCountOf(count) + kReplyOverhead);
    case ReplyData::kRegisters:
      // In 16-bit arithmetic, the product checked before the sum, so 16382 registers overflow.
      return ToInt16(ToInt16(2 * count) + kReplyOverhead);
    case ReplyData::kEcho:
      return requestLength;
    case ReplyData::kWritten:
      return kWrittenReplyLength;
  }
  return 0;
}

std::optional<std::size_t> RequestLengthOf(std::span<const std::uint8_t> frame) {
  if (frame.size() < 2) return 0;
  const FunctionCode* row = FindFunctionCode(frame[1]);
  if (row == nullptr) return std::nullopt;
  if (const std::optional<std::size_t> at = BlockCountAt(row->request)) {
    if (frame.size() <= *at) return 0;
    return static_cast<std::size_t>(RequestFrameLength(row->request, frame[*at]));
  }
  if (HasBlock(row->request)) return std::nullopt;  // raw data: nothing says how much
  return static_cast<std::size_t>(RequestFrameLength(row->request, 0));
}

std::optional<std::size_t> ReplyLengthOf(std::span<const std::uint8_t> frame) {
  if (frame.size() < 2) return 0;
  if (frame[1] & 0x80) return kExceptionReplyLength;
  const FunctionCode* row = SentFunctionCode(frame[1]);
  if (row == nullptr) return std::nullopt;
  switch (row->reply) {
    case ReplyData::kCoils:
    case ReplyData::kRegisters:
      if (frame.size() <= kReplyByteCountAt) return 0;
      return static_cast<std::size_t>(kReplyOverhead) + frame[kReplyByteCountAt];
    case ReplyData::kEcho:
      // Every echoed request has a layout of fixed length.
      return static_cast<std::size_t>(RequestFrameLength(row->request, 0));
    case ReplyData::kWritten:
      return static_cast<std::size_t>(kWrittenReplyLength);
    case ReplyData::kNotSent:
      break;
  }
  return std::nullopt;
}

}  // namespace tolvane
