// Placeholder until the request methods land.
#include "control/Modbus.h"

namespace tolvane {

std::int32_t Modbus::FC01_ReadCoilStatus_0X(std::uint8_t, std::int16_t, std::int16_t) { return 0; }
std::int32_t Modbus::FC02_ReadInputStatus_1X(std::uint8_t, std::int16_t, std::int16_t) { return 0; }
std::int32_t Modbus::FC03_ReadHoldingRegister_4X(std::uint8_t, std::int16_t, std::int16_t) { return 0; }
std::int32_t Modbus::FC04_ReadInputRegister_3X(std::uint8_t, std::int16_t, std::int16_t) { return 0; }
std::int32_t Modbus::FC05_ForceSingleCoil_0X(std::uint8_t, std::int16_t, bool) { return 0; }
std::int32_t Modbus::FC06_PresetSingleRegister_4X(std::uint8_t, std::int16_t, std::int16_t) { return 0; }
std::int32_t Modbus::FC0F_ForceMultiCoils_0X(std::uint8_t, std::int16_t, std::int16_t,
                                             const HostArray<bool>&) {
  return 0;
}
std::int32_t Modbus::FC10_PresetMultiRegisters_4X(std::uint8_t, std::int16_t, std::int16_t,
                                                  const HostArray<std::int16_t>&) {
  return 0;
}
std::int32_t Modbus::FC16_MaskWriteRegister_4X(std::uint8_t, std::int16_t, std::int16_t,
                                               std::int16_t) {
  return 0;
}

}  // namespace tolvane
