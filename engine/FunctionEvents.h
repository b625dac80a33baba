// The event that belongs to each function code, raised with whatever data the caller has. Shared by
// reply decoding and the reply timeout. Private to engine/.
#pragma once

#include <cstdint>

#include "tolvane/codec/modModbus.h"
#include "tolvane/control/ModbusEvents.h"

namespace tolvane {

// What an event carries besides TransactionID, CommStatus and CommError: the coils or registers
// its reply data holds (a raw query's event passes an empty byte array); count goes with them.
struct EventData {
  const CoilArray& coils;
  const RegisterArray& registers;
  std::int16_t count = 0;
};

// Raises the event of functionCode (0 for a raw query) on sink; nothing for a null sink or a code
// without an event.
void RaiseFunctionEvent(ModbusEvents* sink, std::uint8_t functionCode, std::int32_t transactionID,
                        std::int16_t status, std::int16_t error, const EventData& data);

}  // namespace tolvane
