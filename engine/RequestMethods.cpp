// The nine request methods. Each refuses while a query is outstanding, otherwise sends one frame
// and returns its transaction number; the outcome arrives later as the function's event.
#include "control/ErrorTrap.h"
#include "tolvane/codec/modModbus.h"
#include "tolvane/control/Modbus.h"

namespace tolvane {

namespace {

// Normal reply lengths: address, function, byte count, data, two CRC bytes; a write's reply
// repeats address and value or count in eight bytes.
constexpr std::int16_t kReplyOverhead = 5;
constexpr std::int16_t kWriteReplyLength = 8;

std::int16_t CoilReplyLength(std::int16_t count) {
  return ToInt16(ByteCountOf(count) + kReplyOverhead);
}

// In 16-bit arithmetic, the product checked before the sum, so 16382 registers overflow.
std::int16_t RegisterReplyLength(std::int16_t count) {
  return ToInt16(ToInt16(2 * count) + kReplyOverhead);
}

ByteBuffer NoBody() {
  return {};
}

}  // namespace

template <typename PrepareData, typename ReplyLength>
std::int32_t Modbus::Request(std::string_view method, std::uint8_t functionCode,
                             std::uint8_t slaveAddress, std::int16_t address, std::int16_t count,
                             PrepareData&& prepareData, ReplyLength&& replyLength,
                             std::int16_t* remembered) {
  std::int32_t result = 0;
  Trap(method, [&] {
    if (IsOutstanding(mCommStatus)) return;
    const ByteBuffer data = prepareData();
    ByteBuffer frame;
    std::int16_t frameLength = 0;
    BuildQuery(slaveAddress, functionCode, address, count, data, frame, frameLength);
    if (!SendQuery(functionCode, HostArray<std::uint8_t>(std::move(frame)))) return;
    result = NextTransactionID();
    // From here the query is on the line: a failure keeps the number, the old threshold and
    // the old count.
    MSComm_->RThreshold(replyLength(frameLength));
    if (remembered != nullptr) *remembered = count;
  });
  return result;
}

std::int32_t Modbus::FC01_ReadCoilStatus_0X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                            std::int16_t CoilCount) {
  return Request(
      "FC01_ReadCoilStatus_0X", 1, SlaveAddress, StartAddress, CoilCount, NoBody,
      [&](std::int16_t) { return CoilReplyLength(CoilCount); }, &mCoilCount);
}

std::int32_t Modbus::FC02_ReadInputStatus_1X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                             std::int16_t InputCount) {
  return Request(
      "FC02_ReadInputStatus_1X", 2, SlaveAddress, StartAddress, InputCount, NoBody,
      [&](std::int16_t) { return CoilReplyLength(InputCount); }, &mInputCount);
}

std::int32_t Modbus::FC03_ReadHoldingRegister_4X(std::uint8_t SlaveAddress,
                                                 std::int16_t StartAddress,
                                                 std::int16_t RegisterCount) {
  return Request(
      "FC03_ReadHoldingRegister_4X", 3, SlaveAddress, StartAddress, RegisterCount, NoBody,
      [&](std::int16_t) { return RegisterReplyLength(RegisterCount); }, &mHoldingCount);
}

std::int32_t Modbus::FC04_ReadInputRegister_3X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                               std::int16_t RegisterCount) {
  return Request(
      "FC04_ReadInputRegister_3X", 4, SlaveAddress, StartAddress, RegisterCount, NoBody,
      [&](std::int16_t) { return RegisterReplyLength(RegisterCount); }, &mInputRegCount);
}

std::int32_t Modbus::FC05_ForceSingleCoil_0X(std::uint8_t SlaveAddress, std::int16_t CoilAddress,
                                             bool OnOff) {
  return Request(
      "FC05_ForceSingleCoil_0X", 5, SlaveAddress, CoilAddress, 0,
      [&] {
        return ByteBuffer{static_cast<std::uint8_t>(OnOff ? 0xFF : 0x00), 0x00};
      },
      [](std::int16_t) { return kWriteReplyLength; }, nullptr);
}

std::int32_t Modbus::FC06_PresetSingleRegister_4X(std::uint8_t SlaveAddress,
                                                  std::int16_t RegisterAddress,
                                                  std::int16_t PresetData) {
  return Request(
      "FC06_PresetSingleRegister_4X", 6, SlaveAddress, RegisterAddress, 0,
      [&] {
        ByteBuffer data(2);
        SplitWord(PresetData, data[0], data[1]);
        return data;
      },
      [](std::int16_t) { return kWriteReplyLength; }, nullptr);
}

std::int32_t Modbus::FC0F_ForceMultiCoils_0X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                             std::int16_t CoilCount,
                                             const HostArray<bool>& CoilsOnOff) {
  return Request(
      "FC0F_ForceMultiCoils_0X", 15, SlaveAddress, StartAddress, CoilCount,
      [&] {
        ByteBuffer data;
        PackBits(CoilsOnOff, CoilCount, data);
        return data;
      },
      [](std::int16_t) { return kWriteReplyLength; }, nullptr);
}

std::int32_t Modbus::FC10_PresetMultiRegisters_4X(std::uint8_t SlaveAddress,
                                                  std::int16_t StartAddress,
                                                  std::int16_t RegisterCount,
                                                  const HostArray<std::int16_t>& RegistersData) {
  return Request(
      "FC10_PresetMultiRegisters_4X", 16, SlaveAddress, StartAddress, RegisterCount,
      [&] {
        // The checks come in this order: the last index overflowing, a buffer with no bytes,
        // then a missing entry while filling; only then the frame builder's own limit of 127.
        const std::int16_t lastIndex = ToInt16(ToInt16(2 * RegisterCount) - 1);
        ByteBuffer data = SizedBuffer<std::uint8_t>(lastIndex);
        for (long i = 0; i < RegisterCount; ++i) {
          SplitWord(RegistersData(i), data[2 * i], data[2 * i + 1]);
        }
        return data;
      },
      [](std::int16_t) { return kWriteReplyLength; }, nullptr);
}

std::int32_t Modbus::FC16_MaskWriteRegister_4X(std::uint8_t SlaveAddress,
                                               std::int16_t RegisterAddress, std::int16_t AND_Mask,
                                               std::int16_t OR_Mask) {
  return Request(
      "FC16_MaskWriteRegister_4X", 22, SlaveAddress, RegisterAddress, 0,
      [&] {
        ByteBuffer data(4);
        SplitWord(AND_Mask, data[0], data[1]);
        SplitWord(OR_Mask, data[2], data[3]);
        return data;
      },
      // The mask write's reply repeats the request, so it is as long as the frame sent.
      [](std::int16_t frameLength) { return frameLength; }, nullptr);
}

}  // namespace tolvane
