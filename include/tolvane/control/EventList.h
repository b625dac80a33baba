// The control's events in dispatch order, ids 1 to 11: the one list that the event interface
// (ModbusEvents), the type library, the event adapter and the test recorder are made from.
//
// Every event starts with std::int32_t TransactionID, std::int16_t CommStatus and std::int16_t
// CommError. The list calls
//   DATA(id, name, element, dataName, countName) for an event that then carries an array,
//     const std::vector<element>& dataName, and its count, std::int16_t countName;
//   STATUS(id, name, transaction) for an event that carries nothing more. transaction is how the
//     type library declares TransactionID: Long, or VariantLong (a Variant holding a Long) for
//     the line's event, which no query asked for.
#pragma once

#include <cstdint>
#include <iterator>

#define TOLVANE_MODBUS_EVENTS(DATA, STATUS)                                             \
  DATA(1, FC01ReadCoilStatusRespond0X, bool, CoilsOnOff, CoilsCount)                    \
  DATA(2, FC02ReadInputStatusRespond1X, bool, InputData, InputsCount)                   \
  DATA(3, FC03ReadHoldingRegisterRespond4X, std::int16_t, RegisterData, RegistersCount) \
  DATA(4, FC04ReadInputRegisterRespond3X, std::int16_t, RegisterData, RegistersCount)   \
  STATUS(5, FC05ForceSingleCoilRespond0X, Long)                                         \
  STATUS(6, FC06PresetSingleRegisterRespond4X, Long)                                    \
  STATUS(7, FC0FForceMultiCoilsRespond0X, Long)                                         \
  STATUS(8, FC10PresetMultiRegistersRespond4X, Long)                                    \
  STATUS(9, FC16MaskWriteRegisterRespond4X, Long)                                       \
  DATA(10, DirectSendDataRespond, std::uint8_t, InputData, InputByteCount)              \
  STATUS(11, CommPortEventError, VariantLong)

namespace tolvane {

// The events by id.
enum class EventId : int {
#define TOLVANE_EVENT_ID(id, name, ...) name = id,
  TOLVANE_MODBUS_EVENTS(TOLVANE_EVENT_ID, TOLVANE_EVENT_ID)
#undef TOLVANE_EVENT_ID
};

// Every event, in dispatch order; ids run from 1 to kEventCount.
inline constexpr EventId kEvents[] = {
#define TOLVANE_EVENT_ENTRY(id, name, ...) EventId::name,
    TOLVANE_MODBUS_EVENTS(TOLVANE_EVENT_ENTRY, TOLVANE_EVENT_ENTRY)
#undef TOLVANE_EVENT_ENTRY
};
inline constexpr int kEventCount = static_cast<int>(std::size(kEvents));

}  // namespace tolvane
