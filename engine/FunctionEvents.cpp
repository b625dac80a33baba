#include "engine/FunctionEvents.h"

namespace tolvane {

void RaiseFunctionEvent(ModbusEvents* sink, std::uint8_t functionCode, std::int32_t transactionID,
                        std::int16_t status, std::int16_t error, const EventData& data) {
  ModbusEvents fallback;  // every event of the base is empty: a host without a sink hears nothing
  ModbusEvents& to = sink != nullptr ? *sink : fallback;
  const std::int32_t tid = transactionID;
  switch (functionCode) {
    case 0:
      to.DirectSendDataRespond(tid, status, error, ByteBuffer{}, data.count);
      break;
    case 1:
      to.FC01ReadCoilStatusRespond0X(tid, status, error, data.coils, data.count);
      break;
    case 2:
      to.FC02ReadInputStatusRespond1X(tid, status, error, data.coils, data.count);
      break;
    case 3:
      to.FC03ReadHoldingRegisterRespond4X(tid, status, error, data.registers, data.count);
      break;
    case 4:
      to.FC04ReadInputRegisterRespond3X(tid, status, error, data.registers, data.count);
      break;
    case 5:
      to.FC05ForceSingleCoilRespond0X(tid, status, error);
      break;
    case 6:
      to.FC06PresetSingleRegisterRespond4X(tid, status, error);
      break;
    case 15:
      to.FC0FForceMultiCoilsRespond0X(tid, status, error);
      break;
    case 16:
      to.FC10PresetMultiRegistersRespond4X(tid, status, error);
      break;
    case 22:
      to.FC16MaskWriteRegisterRespond4X(tid, status, error);
      break;
    default:
      break;
  }
}

}  // namespace tolvane
