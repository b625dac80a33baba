#include "engine/FunctionEvents.h"

#include "tolvane/codec/FunctionCodes.h"

namespace tolvane {

namespace {

// The data an event's array parameter takes, by the array's element.
const CoilArray& Carried(const EventData& data, bool) {
  return data.coils;
}
const RegisterArray& Carried(const EventData& data, std::int16_t) {
  return data.registers;
}
// Raw replies are delivered as they come; a raw query that ends here has no bytes to pass.
ByteBuffer Carried(const EventData&, std::uint8_t) {
  return {};
}

// A raw query (function 0) ends with DirectSendDataRespond, a function code with the event of its
// row; 0 for none.
int EventOf(std::uint8_t functionCode) {
  if (functionCode == 0) return static_cast<int>(EventId::DirectSendDataRespond);
  const FunctionCode* row = FindFunctionCode(functionCode);
  return row != nullptr ? row->event : 0;
}

}  // namespace

void RaiseFunctionEvent(ModbusEvents* sink, std::uint8_t functionCode, std::int32_t transactionID,
                        std::int16_t status, std::int16_t error, const EventData& data) {
  ModbusEvents fallback;  // every event of the base is empty: a host without a sink hears nothing
  ModbusEvents& to = sink != nullptr ? *sink : fallback;
  switch (EventOf(functionCode)) {
#define TOLVANE_DATA_EVENT(id, name, element, dataName, countName)               \
  case id:                                                                       \
    to.name(transactionID, status, error, Carried(data, element{}), data.count); \
    break;
#define TOLVANE_STATUS_EVENT(id, name, transaction) \
  case id:                                          \
    to.name(transactionID, status, error);          \
    break;
    TOLVANE_MODBUS_EVENTS(TOLVANE_DATA_EVENT, TOLVANE_STATUS_EVENT)
#undef TOLVANE_DATA_EVENT
#undef TOLVANE_STATUS_EVENT
    default:
      break;
  }
}

}  // namespace tolvane
