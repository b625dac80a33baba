// The control's event interface: one virtual function per event, in dispatch order (ids 1 to 11),
// each empty by default. Events are raised synchronously on the control's thread.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvane {

class ModbusEvents {
 public:
  virtual ~ModbusEvents() = default;

  virtual void FC01ReadCoilStatusRespond0X(std::int32_t /*TransactionID*/, std::int16_t /*CommStatus*/,
                                           std::int16_t /*CommError*/,
                                           const std::vector<bool>& /*CoilsOnOff*/,
                                           std::int16_t /*CoilsCount*/) {}
  virtual void FC02ReadInputStatusRespond1X(std::int32_t /*TransactionID*/, std::int16_t /*CommStatus*/,
                                            std::int16_t /*CommError*/,
                                            const std::vector<bool>& /*InputData*/,
                                            std::int16_t /*InputsCount*/) {}
  virtual void FC03ReadHoldingRegisterRespond4X(std::int32_t /*TransactionID*/,
                                                std::int16_t /*CommStatus*/,
                                                std::int16_t /*CommError*/,
                                                const std::vector<std::int16_t>& /*RegisterData*/,
                                                std::int16_t /*RegistersCount*/) {}
  virtual void FC04ReadInputRegisterRespond3X(std::int32_t /*TransactionID*/,
                                              std::int16_t /*CommStatus*/,
                                              std::int16_t /*CommError*/,
                                              const std::vector<std::int16_t>& /*RegisterData*/,
                                              std::int16_t /*RegistersCount*/) {}
  virtual void FC05ForceSingleCoilRespond0X(std::int32_t /*TransactionID*/, std::int16_t /*CommStatus*/,
                                            std::int16_t /*CommError*/) {}
  virtual void FC06PresetSingleRegisterRespond4X(std::int32_t /*TransactionID*/,
                                                 std::int16_t /*CommStatus*/,
                                                 std::int16_t /*CommError*/) {}
  virtual void FC0FForceMultiCoilsRespond0X(std::int32_t /*TransactionID*/, std::int16_t /*CommStatus*/,
                                            std::int16_t /*CommError*/) {}
  virtual void FC10PresetMultiRegistersRespond4X(std::int32_t /*TransactionID*/,
                                                 std::int16_t /*CommStatus*/,
                                                 std::int16_t /*CommError*/) {}
  virtual void FC16MaskWriteRegisterRespond4X(std::int32_t /*TransactionID*/,
                                              std::int16_t /*CommStatus*/,
                                              std::int16_t /*CommError*/) {}
  virtual void DirectSendDataRespond(std::int32_t /*TransactionID*/, std::int16_t /*CommStatus*/,
                                     std::int16_t /*CommError*/,
                                     const std::vector<std::uint8_t>& /*InputData*/,
                                     std::int16_t /*InputByteCount*/) {}
  virtual void CommPortEventError(std::int32_t /*TransactionID*/, std::int16_t /*CommStatus*/,
                                  std::int16_t /*CommError*/) {}
};

}  // namespace tolvane
