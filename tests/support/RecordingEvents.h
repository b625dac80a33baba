// An event sink that records every event of the control, with the status the control held while
// the event ran, and lets a test act from inside a handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tolvane/control/Modbus.h"

namespace tolvane::testing {

struct RecordedEvent {
  int id = 0;  // 1 to 11, the EventId
  std::int32_t transactionID = 0;
  std::int16_t commStatus = 0;
  std::int16_t commError = 0;
  std::vector<int> data;  // coils as 0/1, registers and bytes as their values; empty otherwise
  std::int16_t count = 0;
  std::int16_t statusSeen = 0;  // the control's CommStatus while the handler ran
};

// ModbusEvents::ExceptionReply, which is outside the list of events.
struct RecordedException {
  std::int32_t transactionID = 0;
  std::uint8_t function = 0;
  std::uint8_t code = 0;
  std::int16_t statusSeen = 0;
  std::size_t eventsBefore = 0;  // how many listed events had been recorded
};

class RecordingEvents : public ModbusEvents {
 public:
  explicit RecordingEvents(const Modbus* control = nullptr) : control_(control) {}
  void Watch(const Modbus* control) { control_ = control; }

  std::vector<RecordedEvent> events;
  std::vector<RecordedException> exceptions;
  // Runs inside every handler, after the event has been recorded.
  std::function<void(const RecordedEvent&)> onEvent;
  std::function<void(const RecordedException&)> onException;

  void ExceptionReply(std::int32_t t, std::uint8_t function, std::uint8_t code) override {
    exceptions.push_back(
        {t, function, code, control_ ? control_->CommStatus() : std::int16_t{0}, events.size()});
    if (onException) onException(exceptions.back());
  }

#define TOLVANE_DATA_EVENT(id, name, element, dataName, countName)                         \
  void name(std::int32_t t, std::int16_t s, std::int16_t e, const std::vector<element>& d, \
            std::int16_t n) override {                                                     \
    Record(id, t, s, e, Ints(d), n);                                                       \
  }
#define TOLVANE_STATUS_EVENT(id, name, transaction)                    \
  void name(std::int32_t t, std::int16_t s, std::int16_t e) override { \
    Record(id, t, s, e, {}, 0);                                        \
  }
  TOLVANE_MODBUS_EVENTS(TOLVANE_DATA_EVENT, TOLVANE_STATUS_EVENT)
#undef TOLVANE_DATA_EVENT
#undef TOLVANE_STATUS_EVENT

 private:
  template <typename T>
  static std::vector<int> Ints(const std::vector<T>& values) {
    return std::vector<int>(values.begin(), values.end());
  }
  void Record(int id, std::int32_t t, std::int16_t s, std::int16_t e, std::vector<int> data,
              std::int16_t n) {
    RecordedEvent event{
        id, t, s, e, std::move(data), n, control_ ? control_->CommStatus() : std::int16_t{0}};
    events.push_back(event);
    if (onEvent) onEvent(event);
  }

  const Modbus* control_;
};

// Short names of the event ids, as tests expect them in RecordedEvent::id.
namespace ids {
inline constexpr int kFC01 = static_cast<int>(EventId::FC01ReadCoilStatusRespond0X);
inline constexpr int kFC02 = static_cast<int>(EventId::FC02ReadInputStatusRespond1X);
inline constexpr int kFC03 = static_cast<int>(EventId::FC03ReadHoldingRegisterRespond4X);
inline constexpr int kFC04 = static_cast<int>(EventId::FC04ReadInputRegisterRespond3X);
inline constexpr int kFC05 = static_cast<int>(EventId::FC05ForceSingleCoilRespond0X);
inline constexpr int kFC06 = static_cast<int>(EventId::FC06PresetSingleRegisterRespond4X);
inline constexpr int kFC0F = static_cast<int>(EventId::FC0FForceMultiCoilsRespond0X);
inline constexpr int kFC10 = static_cast<int>(EventId::FC10PresetMultiRegistersRespond4X);
inline constexpr int kFC16 = static_cast<int>(EventId::FC16MaskWriteRegisterRespond4X);
inline constexpr int kDirect = static_cast<int>(EventId::DirectSendDataRespond);
inline constexpr int kLineError = static_cast<int>(EventId::CommPortEventError);
}  // namespace ids

}  // namespace tolvane::testing
