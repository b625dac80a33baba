// The control's event interface: one virtual function per event of tolvane/control/EventList.h, in
// dispatch order (ids 1 to 11), each empty by default. Events are raised synchronously on the
// control's thread. Two of them, spelled out:
//   void FC03ReadHoldingRegisterRespond4X(std::int32_t TransactionID, std::int16_t CommStatus,
//                                         std::int16_t CommError,
//                                         const std::vector<std::int16_t>& RegisterData,
//                                         std::int16_t RegistersCount);
//   void FC05ForceSingleCoilRespond0X(std::int32_t TransactionID, std::int16_t CommStatus,
//                                     std::int16_t CommError);
#pragma once

#include <cstdint>
#include <vector>

#include "tolvane/control/EventList.h"

namespace tolvane {

class ModbusEvents {
 public:
  virtual ~ModbusEvents() = default;

#define TOLVANE_DATA_EVENT(id, name, element, dataName, countName)                         \
  virtual void name(std::int32_t, std::int16_t, std::int16_t, const std::vector<element>&, \
                    std::int16_t) {}
#define TOLVANE_STATUS_EVENT(id, name, transaction) \
  virtual void name(std::int32_t, std::int16_t, std::int16_t) {}
  TOLVANE_MODBUS_EVENTS(TOLVANE_DATA_EVENT, TOLVANE_STATUS_EVENT)
#undef TOLVANE_DATA_EVENT
#undef TOLVANE_STATUS_EVENT

  // C++ only, outside the list of events: with Modbus::ExceptionRepliesEndQueries on, the slave
  // refused query transactionId with exception `code`; `function` is the reply's function code
  // without its exception bit (0x80). Raised while the query is still outstanding, as the reply
  // events are; the status pair is (0, 0) after it.
  virtual void ExceptionReply(std::int32_t /*transactionId*/, std::uint8_t /*function*/,
                              std::uint8_t /*code*/) {}
};

}  // namespace tolvane
