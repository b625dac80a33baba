// A serial component in front of another: passes every call on, remembers the values the control
// wrote (the component has no way to read them back), and reports each byte sequence that goes
// out or comes in. The container uses it for `inspect` and for the byte trace.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/SerialComponent.h"

namespace tolvane::host {

class SerialProbe : public SerialComponent {
 public:
  // tx is true for bytes written, false for bytes read.
  using ByteSink = std::function<void(bool tx, const ByteBuffer& bytes)>;

  SerialProbe(std::unique_ptr<SerialComponent> inner, ByteSink sink = {})
      : inner_(std::move(inner)), sink_(std::move(sink)) {}

  long CommID() const override { return inner_->CommID(); }
  void CommPort(std::int16_t port) override;
  bool PortOpen() const override { return inner_->PortOpen(); }
  void PortOpen(bool open) override { inner_->PortOpen(open); }
  void RThreshold(std::int16_t count) override;
  void Settings(const std::string& text) override;
  void Output(const ByteBuffer& bytes) override;
  ByteBuffer Input() override;
  std::int16_t CommEvent() const override { return inner_->CommEvent(); }
  void InputMode(int mode) override;
  void OnComm(std::function<void()> handler) override { inner_->OnComm(std::move(handler)); }

  // The latest values accepted by the component; before any write, the component's defaults.
  std::int16_t CommPort() const { return commPort_; }
  const std::string& Settings() const { return settings_; }
  std::int16_t RThreshold() const { return rThreshold_; }
  int InputMode() const { return inputMode_; }

 private:
  std::unique_ptr<SerialComponent> inner_;
  ByteSink sink_;
  std::int16_t commPort_ = 1;
  std::string settings_ = "9600,N,8,1";
  std::int16_t rThreshold_ = 0;
  int inputMode_ = 0;
};

}  // namespace tolvane::host
