// An event sink that records every event of the control, with the status the control held while
// the event ran, and lets a test act from inside a handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tolvane/control/Modbus.h"

namespace tolvane::testing {

struct RecordedEvent {
  int id = 0;  // 1 to 11, in the order of ModbusEvents
  std::int32_t transactionID = 0;
  std::int16_t commStatus = 0;
  std::int16_t commError = 0;
  std::vector<int> data;  // coils as 0/1, registers and bytes as their values; empty otherwise
  std::int16_t count = 0;
  std::int16_t statusSeen = 0;  // the control's CommStatus while the handler ran
};

class RecordingEvents : public ModbusEvents {
 public:
  explicit RecordingEvents(const Modbus* control = nullptr) : control_(control) {}
  void Watch(const Modbus* control) { control_ = control; }

  std::vector<RecordedEvent> events;
  // Runs inside every handler, after the event has been recorded.
  std::function<void(const RecordedEvent&)> onEvent;

  void FC01ReadCoilStatusRespond0X(std::int32_t t, std::int16_t s, std::int16_t e,
                                   const std::vector<bool>& d, std::int16_t n) override {
    Record(1, t, s, e, Ints(d), n);
  }
  void FC02ReadInputStatusRespond1X(std::int32_t t, std::int16_t s, std::int16_t e,
                                    const std::vector<bool>& d, std::int16_t n) override {
    Record(2, t, s, e, Ints(d), n);
  }
  void FC03ReadHoldingRegisterRespond4X(std::int32_t t, std::int16_t s, std::int16_t e,
                                        const std::vector<std::int16_t>& d,
                                        std::int16_t n) override {
    Record(3, t, s, e, Ints(d), n);
  }
  void FC04ReadInputRegisterRespond3X(std::int32_t t, std::int16_t s, std::int16_t e,
                                      const std::vector<std::int16_t>& d, std::int16_t n) override {
    Record(4, t, s, e, Ints(d), n);
  }
  void FC05ForceSingleCoilRespond0X(std::int32_t t, std::int16_t s, std::int16_t e) override {
    Record(5, t, s, e, {}, 0);
  }
  void FC06PresetSingleRegisterRespond4X(std::int32_t t, std::int16_t s, std::int16_t e) override {
    Record(6, t, s, e, {}, 0);
  }
  void FC0FForceMultiCoilsRespond0X(std::int32_t t, std::int16_t s, std::int16_t e) override {
    Record(7, t, s, e, {}, 0);
  }
  void FC10PresetMultiRegistersRespond4X(std::int32_t t, std::int16_t s, std::int16_t e) override {
    Record(8, t, s, e, {}, 0);
  }
  void FC16MaskWriteRegisterRespond4X(std::int32_t t, std::int16_t s, std::int16_t e) override {
    Record(9, t, s, e, {}, 0);
  }
  void DirectSendDataRespond(std::int32_t t, std::int16_t s, std::int16_t e,
                             const std::vector<std::uint8_t>& d, std::int16_t n) override {
    Record(10, t, s, e, Ints(d), n);
  }
  void CommPortEventError(std::int32_t t, std::int16_t s, std::int16_t e) override {
    Record(11, t, s, e, {}, 0);
  }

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

}  // namespace tolvane::testing
