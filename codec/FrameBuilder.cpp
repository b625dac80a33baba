#include <optional>

#include "tolvane/codec/modModbus.h"

namespace tolvane {
namespace {

// The body each known function code carries between its function code and its CRC.
enum class Body {
  kAddressCount,   // 1-4: address, count
  kAddressData2,   // 5, 6: address, two data bytes
  kNone,           // 7, 11, 12, 17
  kCoilBlock,      // 15: address, count, byte count, packed coils
  kRegisterBlock,  // 16: address, count, byte count, register bytes
  kCountedData,    // 20, 21: byte count, all data bytes
  kAddressData4,   // 22: address, AND and OR masks
  kRawData,        // 23: all data bytes
  kAddress,        // 24: FIFO pointer address
};

std::optional<Body> BodyOf(std::uint8_t functionCode) {
  switch (functionCode) {
    case 1:
    case 2:
    case 3:
    case 4:
      return Body::kAddressCount;
    case 5:
    case 6:
      return Body::kAddressData2;
    case 7:
    case 11:
    case 12:
    case 17:
      return Body::kNone;
    case 15:
      return Body::kCoilBlock;
    case 16:
      return Body::kRegisterBlock;
    case 20:
    case 21:
      return Body::kCountedData;
    case 22:
      return Body::kAddressData4;
    case 23:
      return Body::kRawData;
    case 24:
      return Body::kAddress;
    default:
      return std::nullopt;
  }
}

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

long long LengthOf(Body body, long long blockBytes) {
  switch (body) {
    case Body::kAddressCount:
      return 8;
    case Body::kAddressData2:
      return 8;
    case Body::kNone:
      return 4;
    case Body::kCoilBlock:
      return blockBytes + 9;
    case Body::kRegisterBlock:
      return blockBytes + 9;
    case Body::kCountedData:
      return blockBytes + 5;
    case Body::kAddressData4:
      return 10;
    case Body::kRawData:
      return blockBytes + 4;
    case Body::kAddress:
      return 6;
  }
  return 0;
}

}  // namespace

void BuildQuery(std::uint8_t slaveAddress, std::uint8_t functionCode, std::int16_t address,
                std::int16_t count, const ByteBuffer& data, ByteBuffer& frame,
                std::int16_t& frameLength) {
  const std::optional<Body> body = BodyOf(functionCode);
  if (!body) {
    // Unknown codes leave the frame as passed; an empty one has no length to report.
    if (frame.empty()) RaiseSubscriptOutOfRange();
    frameLength = ToInt16(static_cast<long long>(frame.size()));
    return;
  }

  // Everything that can fail before the frame is sized, so these failures leave it untouched.
  long long block = 0;
  switch (*body) {
    case Body::kCoilBlock:
      block = ByteCountOf(count);
      break;
    case Body::kRegisterBlock:
      block = ToByte(2LL * count);
      break;
    case Body::kCountedData:
    case Body::kRawData:
      block = DataLength(data);
      break;
    default:
      break;
  }

  const long long length = LengthOf(*body, block);
  frame.assign(static_cast<std::size_t>(length), 0);
  FrameWriter out(frame);
  out.Byte(slaveAddress);
  out.Byte(functionCode);
  switch (*body) {
    case Body::kAddressCount:
      out.Word(address);
      out.Word(count);
      break;
    case Body::kAddressData2:
      out.Word(address);
      out.Data(data, 2);
      break;
    case Body::kNone:
      break;
    case Body::kCoilBlock:
    case Body::kRegisterBlock:
      out.Word(address);
      out.Word(count);
      out.Byte(static_cast<std::uint8_t>(block));
      out.Data(data, static_cast<long>(block));
      break;
    case Body::kCountedData:
      out.Byte(ToByte(block));
      out.Data(data, static_cast<long>(block));
      break;
    case Body::kAddressData4:
      out.Word(address);
      out.Data(data, 4);
      break;
    case Body::kRawData:
      out.Data(data, static_cast<long>(block));
      break;
    case Body::kAddress:
      out.Word(address);
      break;
  }
  AppendCRC16(frame, ToInt16(length - 2));
  frameLength = ToInt16(static_cast<long long>(frame.size()));
}

}  // namespace tolvane
