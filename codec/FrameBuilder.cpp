#include "tolvane/codec/FunctionCodes.h"
#include "tolvane/codec/modModbus.h"

namespace tolvane {
namespace {

// Writes a frame front to back; every position goes through At, so a layout mistake fails
// instead of writing outside the frame.
class FrameWriter {
 public:
  explicit FrameWriter(ByteBuffer& frame) : frame_(frame) {}

  void Byte(std::uint8_t value) { At(frame_, position_++) = value; }
  void Word(std::int16_t value) {
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    SplitWord(value, high, low);
    Byte(high);
    Byte(low);
  }
  // Data bytes 0 to count-1. Element 0 is addressed even when count is 0, so an empty data
  // buffer fails; a buffer shorter than count fails at its first missing byte, never read past.
  void Data(const ByteBuffer& data, long count) {
    At(data, 0);
    for (long i = 0; i < count; ++i) Byte(At(data, i));
  }

 private:
  ByteBuffer& frame_;
  long position_ = 0;
};

// M: the size of the whole data buffer. An empty one has no size to take, and fails before the
// frame is touched.
std::int16_t DataLength(const ByteBuffer& data) {
  if (data.empty()) RaiseSubscriptOutOfRange();
  return ToInt16(static_cast<long long>(data.size()));
}

}  // namespace

void BuildQuery(std::uint8_t slaveAddress, std::uint8_t functionCode, std::int16_t address,
                std::int16_t count, const ByteBuffer& data, ByteBuffer& frame,
                std::int16_t& frameLength) {
  const FunctionCode* known = FindFunctionCode(functionCode);
  if (known == nullptr) {
    // Unknown codes leave the frame as passed; an empty one has no length to report.
    if (frame.empty()) RaiseSubscriptOutOfRange();
    frameLength = ToInt16(static_cast<long long>(frame.size()));
    return;
  }

  const RequestLayout layout = known->request;
  // Everything that can fail before the frame is sized, so these failures leave it untouched.
  long long block = 0;
  switch (layout) {
    case RequestLayout::kCoilBlock:
      block = ByteCountOf(count);
      break;
    case RequestLayout::kRegisterBlock:
      block = ToByte(2LL * count);
      break;
    case RequestLayout::kCountedData:
    case RequestLayout::kRawData:
      block = DataLength(data);
      break;
    default:
      break;
  }

  const long long length = RequestFrameLength(layout, block);
  frame.assign(static_cast<std::size_t>(length), 0);
  FrameWriter out(frame);
  out.Byte(slaveAddress);
  out.Byte(functionCode);
  switch (layout) {
    case RequestLayout::kAddressCount:
      out.Word(address);
      out.Word(count);
      break;
    case RequestLayout::kAddressData2:
      out.Word(address);
      out.Data(data, 2);
      break;
    case RequestLayout::kNone:
      break;
    case RequestLayout::kCoilBlock:
    case RequestLayout::kRegisterBlock:
      out.Word(address);
      out.Word(count);
      out.Byte(static_cast<std::uint8_t>(block));
      out.Data(data, static_cast<long>(block));
      break;
    case RequestLayout::kCountedData:
      out.Byte(ToByte(block));
      out.Data(data, static_cast<long>(block));
      break;
    case RequestLayout::kAddressData4:
      out.Word(address);
      out.Data(data, 4);
      break;
    case RequestLayout::kRawData:
      out.Data(data, static_cast<long>(block));
      break;
    case RequestLayout::kAddress:
      out.Word(address);
      break;
  }
  AppendCRC16(frame, ToInt16(length - 2));
  frameLength = ToInt16(static_cast<long long>(frame.size()));
}

}  // namespace tolvane
