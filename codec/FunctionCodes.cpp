#include "tolvane/codec/FunctionCodes.h"

#include "tolvane/codec/modModbus.h"

namespace tolvane {

namespace {

// Address, function code and the two CRC bytes around a reply's byte count and data.
constexpr std::int16_t kReplyOverhead = 5;
// Address, function code, address and count written, CRC.
constexpr std::int16_t kWrittenReplyLength = 8;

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

}  // namespace tolvane
