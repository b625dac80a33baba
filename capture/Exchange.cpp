/*
 * Picks the address, count, value or masks out of a request frame at the offsets that its function
 * code's layout gives, and leaves empty what the layout lacks or the frame is too short to hold.
 */
#include "capture/Exchange.h"

#include "tolvane/codec/FunctionCodes.h"

namespace tolvane::capture {

namespace {

// High byte first: 0x01 0x2C gives 300. The caller makes sure that both bytes are there.
std::uint16_t WordAt(std::span<const std::uint8_t> frame, std::size_t at) {
  return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

}  // namespace

RequestFields FieldsOf(std::span<const std::uint8_t> request) {
  RequestFields fields;
  if (request.size() < 2) return fields;
  const FunctionCode* row = FindFunctionCode(request[1]);
  if (row == nullptr) return fields;
  // Each word is read only where the frame holds it and its CRC after it.
  const auto word = [&](std::size_t at) -> std::optional<std::uint16_t> {
    // Two bytes of the word and two of CRC: word(4) needs a frame of at least 8 bytes, word(6) one
    // of 10.
    if (request.size() < at + 4) return std::nullopt;
    return WordAt(request, at);
  };
  switch (row->request) {
    case RequestLayout::kAddressCount:
    case RequestLayout::kCoilBlock:
    case RequestLayout::kRegisterBlock:
      fields.address = word(2);
      fields.count = word(4);
      break;
    case RequestLayout::kAddressData2:
      fields.address = word(2);
      fields.value = word(4);
      break;
    case RequestLayout::kAddressData4:
      fields.address = word(2);
      fields.andMask = word(4);
      fields.orMask = word(6);
      break;
    case RequestLayout::kAddress:
      fields.address = word(2);
      break;
    case RequestLayout::kNone:
    case RequestLayout::kCountedData:
    case RequestLayout::kRawData:
      break;
  }
  return fields;
}

}  // namespace tolvane::capture
