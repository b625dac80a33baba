/*
 * Turns each event method of the adapter into a call of one common handler, with the event's type
 * library entry and its arguments as Variants. Two macros, for events with data and with status
 * alone, generate the methods from the TOLVANE_MODBUS_EVENTS list; all end in Raise.
 */
#include "tolvane/host/EventAdapter.h"

#include <vector>

namespace tolvane::host {

void EventAdapter::Raise(int id, std::initializer_list<Variant> arguments) {
  // Lives only for this call, so a handler must copy what it keeps.
  const std::vector<Variant> args(arguments);
  if (handler_) handler_(*EventById(id), args);
}

#define TOLVANE_DATA_EVENT(id, name, element, dataName, countName)                             \
  void EventAdapter::name(std::int32_t transactionID, std::int16_t status, std::int16_t error, \
                          const std::vector<element>& data, std::int16_t count) {              \
    Raise(id, {transactionID, status, error, HostArray<element>(data), count});                \
  }
#define TOLVANE_STATUS_EVENT(id, name, transaction)                                              \
  void EventAdapter::name(std::int32_t transactionID, std::int16_t status, std::int16_t error) { \
    Raise(id, {transactionID, status, error});                                                   \
  }
TOLVANE_MODBUS_EVENTS(TOLVANE_DATA_EVENT, TOLVANE_STATUS_EVENT)
#undef TOLVANE_DATA_EVENT
#undef TOLVANE_STATUS_EVENT

}  // namespace tolvane::host
