// The nine request methods. Each refuses while a query is outstanding, otherwise sends one frame
// and returns its transaction number; the outcome arrives later as the function's event.
#include "control/ErrorTrap.h"
#include "tolvane/codec/FunctionCodes.h"
#include "tolvane/codec/modModbus.h"
#include "tolvane/control/Modbus.h"

namespace tolvane {

namespace {

// The four read queries carry no data of their own, so BuildQuery gets an empty buffer for them.
ByteBuffer NoBody() {
  return {};
}

}  // namespace

// The path shared by all the request methods: refuse, prepare the data, build the frame, send it,
// take a number, then set up the reply. prepareData runs before this returns, so the callers'
// lambdas may capture their parameters by reference.
template <typename PrepareData>
std::int32_t Modbus::Request(std::string_view method, std::uint8_t functionCode,
                             std::uint8_t slaveAddress, std::int16_t address, std::int16_t count,
                             PrepareData&& prepareData, std::int16_t* remembered) {
  // Trap swallows a failure after showing it, so the caller gets whatever this holds by then: 0
  // unless the query was sent.
  std::int32_t result = 0;
  Trap(method, [&] {
    // Tested before prepareData, so a refused call neither reads the host's array nor reports a
    // failure about it.
    if (IsOutstanding(mCommStatus)) return;
    // A failure here or in BuildQuery is shown under the request method's name, and nothing has
    // been sent or stored yet.
    const ByteBuffer data = prepareData();
    ByteBuffer frame;
    std::int16_t frameLength = 0;
    BuildQuery(slaveAddress, functionCode, address, count, data, frame, frameLength);
    // SendQuery has its own trap: a failure inside it is shown under its name and comes back here
    // as false. On success it has kept the frame for resends and started the reply clock.
    if (!SendQuery(functionCode, HostArray<std::uint8_t>(std::move(frame)))) return;
    result = NextTransactionID();
    // From here the query is on the line: a failure keeps the number, the old threshold and
    // the old count.
    ExpectReply(NormalReplyLength(SentFunctionCode(functionCode)->reply, count, frameLength));
    // DecodeReply sizes its result from this count, not from the reply. Storing it only after the
    // send keeps a refused request from changing the count that an outstanding read depends on.
    if (remembered != nullptr) *remembered = count;
  });
  return result;
}

// Only this method and the next three pass a count to remember; the write methods pass nullptr.
std::int32_t Modbus::FC01_ReadCoilStatus_0X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                            std::int16_t CoilCount) {
  return Request("FC01_ReadCoilStatus_0X", 1, SlaveAddress, StartAddress, CoilCount, NoBody,
                 &mCoilCount);
}

std::int32_t Modbus::FC02_ReadInputStatus_1X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                             std::int16_t InputCount) {
  return Request("FC02_ReadInputStatus_1X", 2, SlaveAddress, StartAddress, InputCount, NoBody,
                 &mInputCount);
}

std::int32_t Modbus::FC03_ReadHoldingRegister_4X(std::uint8_t SlaveAddress,
                                                 std::int16_t StartAddress,
                                                 std::int16_t RegisterCount) {
  return Request("FC03_ReadHoldingRegister_4X", 3, SlaveAddress, StartAddress, RegisterCount,
                 NoBody, &mHoldingCount);
}

std::int32_t Modbus::FC04_ReadInputRegister_3X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                               std::int16_t RegisterCount) {
  return Request("FC04_ReadInputRegister_3X", 4, SlaveAddress, StartAddress, RegisterCount, NoBody,
                 &mInputRegCount);
}

std::int32_t Modbus::FC05_ForceSingleCoil_0X(std::uint8_t SlaveAddress, std::int16_t CoilAddress,
                                             bool OnOff) {
  return Request(
      "FC05_ForceSingleCoil_0X", 5, SlaveAddress, CoilAddress, 0,
      [&] {
        // On is sent as the bytes 0xFF 0x00, off as 0x00 0x00.
        return ByteBuffer{static_cast<std::uint8_t>(OnOff ? 0xFF : 0x00), 0x00};
      },
      nullptr);
}

std::int32_t Modbus::FC06_PresetSingleRegister_4X(std::uint8_t SlaveAddress,
                                                  std::int16_t RegisterAddress,
                                                  std::int16_t PresetData) {
  return Request(
      "FC06_PresetSingleRegister_4X", 6, SlaveAddress, RegisterAddress, 0,
      [&] {
        ByteBuffer data(2);
        // High byte first: 258 (0x0102) becomes 1, 2, and -1 becomes 0xFF, 0xFF.
        SplitWord(PresetData, data[0], data[1]);
        return data;
      },
      nullptr);
}

std::int32_t Modbus::FC0F_ForceMultiCoils_0X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                             std::int16_t CoilCount,
                                             const HostArray<bool>& CoilsOnOff) {
  return Request(
      "FC0F_ForceMultiCoils_0X", 15, SlaveAddress, StartAddress, CoilCount,
      [&] {
        ByteBuffer data;
        // Packed inside Request's trap, so a failure over the host's array ends the call with 0
        // before anything is sent.
        PackBits(CoilsOnOff, CoilCount, data);
        return data;
      },
      nullptr);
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
        // SizedBuffer takes the last index, not the length: 3 registers give lastIndex 5 and so 6
        // bytes, while 16384 registers would need 32768, one more than 16 bits can hold.
        ByteBuffer data = SizedBuffer<std::uint8_t>(lastIndex);
        for (long i = 0; i < RegisterCount; ++i) {
          // Register i fills bytes 2i and 2i + 1, high byte first, so register 2 lands in bytes 4
          // and 5. The host's array is read from index 0.
          SplitWord(RegistersData(i), data[2 * i], data[2 * i + 1]);
        }
        return data;
      },
      nullptr);
}

std::int32_t Modbus::FC16_MaskWriteRegister_4X(std::uint8_t SlaveAddress,
                                               std::int16_t RegisterAddress, std::int16_t AND_Mask,
                                               std::int16_t OR_Mask) {
  return Request(
      "FC16_MaskWriteRegister_4X", 22, SlaveAddress, RegisterAddress, 0,
      [&] {
        ByteBuffer data(4);
        // The AND mask must come before the OR mask, each with its high byte first: 0x00F2 and
        // 0x0025 give 0x00, 0xF2, 0x00, 0x25.
        SplitWord(AND_Mask, data[0], data[1]);
        SplitWord(OR_Mask, data[2], data[3]);
        return data;
      },
      nullptr);
}

}  // namespace tolvane
