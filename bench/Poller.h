// Keeps one control busy for as long as it runs: reads ten holding registers from slave 1 again
// as soon as the previous read has ended. While counting it notes the first and last good
// reply, so that a port's rate is taken over whole cycles.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "tolvane/control/Modbus.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::bench {

class Poller : public ModbusEvents {
 public:
  Poller(Modbus& control, EventLoop& loop) : control_(control), loop_(loop) {
    control_.Advise(this);
  }
  ~Poller() override { control_.Advise(nullptr); }

  void Start() { Issue(); }
  void Count(bool on) { counting_ = on; }
  void Stop() { stopped_ = true; }

  long counted = 0;  // good replies while counting
  long failed = 0;
  std::chrono::steady_clock::time_point first{}, last{};
  double Rate() const {
    if (counted < 2) return 0;
    return static_cast<double>(counted - 1) / std::chrono::duration<double>(last - first).count();
  }

  void FC03ReadHoldingRegisterRespond4X(std::int32_t, std::int16_t status, std::int16_t,
                                        const std::vector<std::int16_t>&, std::int16_t) override {
    if (status != kStatusGoodReply) {
      ++failed;
    } else if (counting_) {
      last = loop_.Now();
      if (counted++ == 0) first = last;
    }
    if (!stopped_) loop_.Post([this] { Issue(); });
  }

 private:
  void Issue() {
    if (control_.FC03_ReadHoldingRegister_4X(1, 0, 10) == 0) {
      ++failed;
      if (!stopped_) loop_.Post([this] { Issue(); });
    }
  }
  Modbus& control_;
  EventLoop& loop_;
  bool counting_ = false;
  bool stopped_ = false;
};

}  // namespace tolvane::bench
