// The control's events seen generically: each arrives as its description (id, name, parameters)
// with its arguments as Variants in declared order.
#pragma once

#include <functional>
#include <span>

#include "tolvane/control/ModbusEvents.h"
#include "tolvane/host/TypeLibrary.h"

namespace tolvane::host {

class EventAdapter : public ModbusEvents {
 public:
  using Handler = std::function<void(const EventInfo& event, std::span<const Variant> arguments)>;
  explicit EventAdapter(Handler handler) : handler_(std::move(handler)) {}

#define TOLVANE_DATA_EVENT(id, name, element, dataName, countName)                       \
  void name(std::int32_t TransactionID, std::int16_t CommStatus, std::int16_t CommError, \
            const std::vector<element>& dataName, std::int16_t countName) override;
#define TOLVANE_STATUS_EVENT(id, name, transaction) \
  void name(std::int32_t TransactionID, std::int16_t CommStatus, std::int16_t CommError) override;
  TOLVANE_MODBUS_EVENTS(TOLVANE_DATA_EVENT, TOLVANE_STATUS_EVENT)
#undef TOLVANE_DATA_EVENT
#undef TOLVANE_STATUS_EVENT

 private:
  void Raise(int id, std::initializer_list<Variant> arguments);
  Handler handler_;
};

}  // namespace tolvane::host
