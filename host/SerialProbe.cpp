#include "host/SerialProbe.h"

namespace tolvane::host {

// Each value is remembered only once the component took it: a refused write changes nothing.
void SerialProbe::CommPort(std::int16_t port) {
  inner_->CommPort(port);
  commPort_ = port;
}

void SerialProbe::RThreshold(std::int16_t count) {
  inner_->RThreshold(count);
  rThreshold_ = count;
}

void SerialProbe::Settings(const std::string& text) {
  inner_->Settings(text);
  settings_ = text;
}

void SerialProbe::InputMode(int mode) {
  inner_->InputMode(mode);
  inputMode_ = mode;
}

void SerialProbe::Output(const ByteBuffer& bytes) {
  if (sink_) sink_(true, bytes);
  inner_->Output(bytes);
}

ByteBuffer SerialProbe::Input() {
  ByteBuffer bytes = inner_->Input();
  if (sink_ && !bytes.empty()) sink_(false, bytes);
  return bytes;
}

}  // namespace tolvane::host
