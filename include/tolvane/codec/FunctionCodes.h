// The function codes the codec knows, and what each one means to the frame builder, the control
// and the slave simulator: the one table of them. A code that is not in it is unknown to all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvane {

// What a request carries between its function code and its CRC.
enum class RequestLayout : std::uint8_t {
  kAddressCount,   // address, count
  kAddressData2,   // address, two data bytes
  kNone,           // nothing
  kCoilBlock,      // address, count, byte count, packed coils
  kRegisterBlock,  // address, count, byte count, register bytes
  kCountedData,    // byte count, all data bytes
  kAddressData4,   // address, AND and OR masks
  kRawData,        // all data bytes
  kAddress,        // FIFO pointer address
};

// What the normal reply to a request carries.
enum class ReplyData : std::uint8_t {
  kNotSent,    // the control does not send the code, so it expects no reply
  kCoils,      // byte count, then the coils packed eight to a byte
  kRegisters,  // byte count, then two bytes a register
  kEcho,       // the request itself
  kWritten,    // address and count of what was written
};

struct FunctionCode {
  std::uint8_t code;
  RequestLayout request;
  // The codes the control sends are the ones the simulator serves; the control resends their
  // query after a damaged reply.
  ReplyData reply = ReplyData::kNotSent;
  // The id of the control's event that reports the outcome (EventId), 0 for none.
  int event = 0;
  // The most items one request may read or write, which the simulator holds requests to; 0 for
  // a code without a count.
  unsigned maxQuantity = 0;
};

// Each row {code, request, reply, event, maxQuantity}; a short row is a code the control does not
// send.
// clang-format off
inline constexpr FunctionCode kFunctionCodes[] = {
    {1,     RequestLayout::kAddressCount,   ReplyData::kCoils,      1,     2000},
    {2,     RequestLayout::kAddressCount,   ReplyData::kCoils,      2,     2000},
    {3,     RequestLayout::kAddressCount,   ReplyData::kRegisters,  3,     125},
    {4,     RequestLayout::kAddressCount,   ReplyData::kRegisters,  4,     125},
    {5,     RequestLayout::kAddressData2,   ReplyData::kEcho,       5},
    {6,     RequestLayout::kAddressData2,   ReplyData::kEcho,       6},
    {7,     RequestLayout::kNone},
    {11,    RequestLayout::kNone},
    {12,    RequestLayout::kNone},
    {15,    RequestLayout::kCoilBlock,      ReplyData::kWritten,    7,     1968},
    {16,    RequestLayout::kRegisterBlock,  ReplyData::kWritten,    8,     123},
    {17,    RequestLayout::kNone},
    {20,    RequestLayout::kCountedData},
    {21,    RequestLayout::kCountedData},
    {22,    RequestLayout::kAddressData4,   ReplyData::kEcho,       9},
    {23,    RequestLayout::kRawData},
    {24,    RequestLayout::kAddress},
};
// clang-format on

// The row of a code, nullptr for one the codec does not know.
constexpr const FunctionCode* FindFunctionCode(std::uint8_t code) {
  for (const FunctionCode& row : kFunctionCodes) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// The row of a code the control sends, nullptr for any other.
constexpr const FunctionCode* SentFunctionCode(std::uint8_t code) {
  const FunctionCode* row = FindFunctionCode(code);
  return row != nullptr && row->reply != ReplyData::kNotSent ? row : nullptr;
}

// A code the control sends has a resend counter: its slot is its place among the sent codes.
constexpr std::optional<std::size_t> ResendSlot(std::uint8_t code) {
  std::size_t slot = 0;
  for (const FunctionCode& row : kFunctionCodes) {
    if (row.reply == ReplyData::kNotSent) continue;
    if (row.code == code) return slot;
    ++slot;
  }
  return std::nullopt;
}

// How many codes the control sends: the number of resend counters.
constexpr std::size_t SentCodeCount() {
  std::size_t count = 0;
  for (const FunctionCode& row : kFunctionCodes) {
    if (row.reply != ReplyData::kNotSent) ++count;
  }
  return count;
}
inline constexpr std::size_t kResendSlots = SentCodeCount();

// The length of a request frame of this layout whose block (packed coils, register bytes or data
// bytes) holds blockBytes bytes; layouts without a block ignore it.
long long RequestFrameLength(RequestLayout layout, long long blockBytes);

// Where a request of this layout says how many bytes its block holds: nullopt for a layout
// without a block, and for raw data, whose length nothing in the frame says.
std::optional<std::size_t> BlockCountAt(RequestLayout layout);
bool HasBlock(RequestLayout layout);

// The length of the normal reply to a request for count items whose frame was requestLength
// bytes long; overflow (6) where it leaves 16 bits. 0 for a code the control does not send.
std::int16_t NormalReplyLength(ReplyData reply, std::int16_t count, std::int16_t requestLength);

// Lengths of whole frames from their first bytes, for finding where one ends in a stream: 0 while
// too few bytes have come to tell, nullopt where the table does not say (a code it does not know,
// raw data, the reply to a code the control does not send).
// A request of any code in the table.
std::optional<std::size_t> RequestLengthOf(std::span<const std::uint8_t> frame);
// A normal reply, or an exception reply (function code + 0x80, one code byte).
std::optional<std::size_t> ReplyLengthOf(std::span<const std::uint8_t> frame);

}  // namespace tolvane
