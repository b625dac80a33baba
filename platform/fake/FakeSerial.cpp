/*
 * Runs each call through the failure script first and then the port core; writes are recorded
 * last, so a write that throws at either step leaves no entry in its list.
 */
#include "platform/fake/FakeSerial.h"

namespace tolvane::fake {

long FakeSerial::CommID() const {
  failures_.Check("CommID");
  return port_.CommID();
}

void FakeSerial::CommPort(std::int16_t port) {
  failures_.Check("CommPort");
  port_.CommPort(port);
  commPorts.push_back(port);
}

bool FakeSerial::PortOpen() const {
  failures_.Check("PortOpen read");
  return port_.PortOpen();
}

void FakeSerial::PortOpen(bool open) {
  failures_.Check("PortOpen");
  port_.PortOpen(open);
  portOpenWrites.push_back(open);
}

void FakeSerial::RThreshold(std::int16_t count) {
  failures_.Check("RThreshold");
  port_.RThreshold(count);
  thresholds.push_back(count);
}

void FakeSerial::Settings(const std::string& text) {
  failures_.Check("Settings");
  port_.Settings(text);
  settings.push_back(text);
}

void FakeSerial::Output(const ByteBuffer& bytes) {
  failures_.Check("Output");
  port_.Output(bytes);
  outputs.push_back(bytes);
}

ByteBuffer FakeSerial::Input() {
  failures_.Check("Input");
  ByteBuffer taken = port_.Input();
  // A read that throws earlier leaves the extra bytes for the next one; a read that gets here
  // hands them over once, after the core's own.
  taken.insert(taken.end(), extraInput_.begin(), extraInput_.end());
  extraInput_.clear();
  ++inputReads;
  return taken;
}

void FakeSerial::InputMode(int mode) {
  failures_.Check("InputMode");
  port_.InputMode(mode);
  inputModes.push_back(mode);
}

}  // namespace tolvane::fake
