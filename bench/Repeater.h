// Keeps one control busy: reads ten holding registers from slave 1 again as soon as the previous
// read has ended, until it has made `target` of them. Used by the round-trip benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "tolvane/control/Modbus.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::bench {

class Repeater : public ModbusEvents {
 public:
  Repeater(Modbus& control, EventLoop& loop, long target)
      : control_(control), loop_(loop), target_(target) {
    control_.Advise(this);
  }

  void Start() { Issue(); }
  bool Finished() const { return good + bad >= target_; }
  void Target(long target) { target_ = target; }

  long good = 0;  // replies with status 2000
  long bad = 0;   // anything else: refusals, give-ups, timeouts

  void FC03ReadHoldingRegisterRespond4X(std::int32_t, std::int16_t status, std::int16_t,
                                        const std::vector<std::int16_t>&, std::int16_t) override {
    ++(status == kStatusGoodReply ? good : bad);
    // The control still shows the query outstanding while its event runs, so the next request
    // goes out on the loop's next turn.
    if (!Finished()) loop_.Post([this] { Issue(); });
  }

 private:
  void Issue() {
    if (control_.FC03_ReadHoldingRegister_4X(1, 0, 10) == 0) {
      ++bad;
      if (!Finished()) loop_.Post([this] { Issue(); });
    }
  }

  Modbus& control_;
  EventLoop& loop_;
  long target_;
};

}  // namespace tolvane::bench
