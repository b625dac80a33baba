// The site's thin wrappers around the components it hands to the control: every member passes
// straight through, and each notice (OnComm, OnTimer) runs the control's handler and then the
// site's after-notice hook. Those notices are the only moments at which the control's state
// changes without a call from its container, so the hook lets a host see every such change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tolvane/platform/SerialComponent.h"
#include "tolvane/platform/Timer.h"

namespace tolvane::host {

// The hook belongs to the site, which outlives the control and so these wrappers.
using NoticeHook = std::function<void()>;

// The control's handler, then the hook; an empty handler stays empty.
inline std::function<void()> ThenHook(std::function<void()> handler, const NoticeHook& hook) {
  if (!handler) return handler;
  return [handler = std::move(handler), &hook] {
    handler();
    if (hook) hook();
  };
}

class NoticedSerial final : public SerialComponent {
 public:
  NoticedSerial(std::unique_ptr<SerialComponent> serial, const NoticeHook& hook)
      : serial_(std::move(serial)), hook_(hook) {}

  long CommID() const override { return serial_->CommID(); }
  void CommPort(std::int16_t port) override { serial_->CommPort(port); }
  bool PortOpen() const override { return serial_->PortOpen(); }
  void PortOpen(bool open) override { serial_->PortOpen(open); }
  void RThreshold(std::int16_t count) override { serial_->RThreshold(count); }
  void Settings(const std::string& text) override { serial_->Settings(text); }
  void Output(const ByteBuffer& bytes) override { serial_->Output(bytes); }
  ByteBuffer Input() override { return serial_->Input(); }
  std::int16_t CommEvent() const override { return serial_->CommEvent(); }
  void InputMode(int mode) override { serial_->InputMode(mode); }
  void OnComm(std::function<void()> handler) override {
    serial_->OnComm(ThenHook(std::move(handler), hook_));
  }

 private:
  std::unique_ptr<SerialComponent> serial_;
  const NoticeHook& hook_;
};

class NoticedTimer final : public Timer {
 public:
  NoticedTimer(std::unique_ptr<Timer> timer, const NoticeHook& hook)
      : timer_(std::move(timer)), hook_(hook) {}

  bool Enabled() const override { return timer_->Enabled(); }
  void Enabled(bool enabled) override { timer_->Enabled(enabled); }
  std::int32_t Interval() const override { return timer_->Interval(); }
  void Interval(std::int32_t milliseconds) override { timer_->Interval(milliseconds); }
  void OnTimer(std::function<void()> handler) override {
    timer_->OnTimer(ThenHook(std::move(handler), hook_));
  }

 private:
  std::unique_ptr<Timer> timer_;
  const NoticeHook& hook_;
};

}  // namespace tolvane::host
