// A Timer that records what the control asks of it and passes everything on to the timer it
// wraps, so that tests run the real reply clock (a LoopTimer on the fake loop) and still see
// every write and can make one fail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/FailureScript.h"
#include "tolvane/platform/Timer.h"

namespace tolvane::fake {

class RecordingTimer : public Timer {
 public:
  explicit RecordingTimer(std::unique_ptr<Timer> timer) : timer_(std::move(timer)) {}

  bool Enabled() const override { return timer_->Enabled(); }
  void Enabled(bool enabled) override {
    failures_.Check("Enabled");
    timer_->Enabled(enabled);
  }
  std::int32_t Interval() const override { return timer_->Interval(); }
  void Interval(std::int32_t milliseconds) override {
    failures_.Check("Interval");
    timer_->Interval(milliseconds);
    intervalWrites.push_back(milliseconds);
  }
  void OnTimer(std::function<void()> handler) override { timer_->OnTimer(std::move(handler)); }

  // The next call of "Enabled" or "Interval" (write) raises failure and is not passed on.
  void FailNext(const std::string& member, RuntimeFailure failure) {
    failures_.FailNext(member, std::move(failure));
  }

  std::vector<std::int32_t> intervalWrites;  // every Interval write the timer accepted, in order

 private:
  std::unique_ptr<Timer> timer_;
  FailureScript failures_;
};

}  // namespace tolvane::fake
