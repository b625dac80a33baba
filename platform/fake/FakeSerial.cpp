#include "platform/fake/FakeSerial.h"

namespace tolvane::fake {

FakeSerial::FakeSerial(EventLoop& loop) : loop_(loop) {}

long FakeSerial::CommID() const {
  failures_.Check("CommID");
  return open_ ? kOpenHandle : -1;
}

void FakeSerial::CommPort(std::int16_t port) {
  failures_.Check("CommPort");
  commPorts.push_back(port);
}

bool FakeSerial::PortOpen() const {
  failures_.Check("PortOpen read");
  return open_;
}

void FakeSerial::PortOpen(bool open) {
  failures_.Check("PortOpen");
  if (open && open_) throw RuntimeFailure(kPortAlreadyOpen, "Port already open");
  portOpenWrites.push_back(open);
  if (!open && open_) {
    received_.clear();
    receivePending_ = false;
    ++openGeneration_;
  }
  open_ = open;
}

void FakeSerial::RThreshold(std::int16_t count) {
  failures_.Check("RThreshold");
  thresholds.push_back(count);
  threshold_ = count;
  SignalIfDue();
}

void FakeSerial::Settings(const std::string& text) {
  failures_.Check("Settings");
  settings.push_back(text);
}

void FakeSerial::Output(const ByteBuffer& bytes) {
  failures_.Check("Output");
  CheckOpen();
  outputs.push_back(bytes);
}

ByteBuffer FakeSerial::Input() {
  failures_.Check("Input");
  CheckOpen();
  ++inputReads;
  ByteBuffer taken;
  taken.swap(received_);
  return taken;
}

void FakeSerial::InputMode(int mode) {
  failures_.Check("InputMode");
  inputModes.push_back(mode);
}

void FakeSerial::Deliver(const ByteBuffer& bytes) {
  if (requireOpen_ && !open_) return;
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  SignalIfDue();
}

void FakeSerial::RaiseEvent(std::int16_t code) {
  PostNotification(code, [] {});
}

void FakeSerial::CheckOpen() const {
  if (requireOpen_ && !open_) {
    throw RuntimeFailure(kPortNotOpen, "Operation valid only when the port is open");
  }
}

void FakeSerial::SignalIfDue() {
  if (receivePending_ || threshold_ <= 0) return;
  if (received_.size() < static_cast<std::size_t>(threshold_)) return;
  receivePending_ = true;
  PostNotification(kCommEventReceive, [this] { receivePending_ = false; });
}

void FakeSerial::PostNotification(std::int16_t code, std::function<void()> before) {
  std::weak_ptr<bool> alive = alive_;
  const std::uint64_t generation = openGeneration_;
  loop_.Post([this, alive, generation, code, before = std::move(before)] {
    if (alive.expired() || generation != openGeneration_) return;
    before();
    commEvent_ = code;
    if (handler_) handler_();
  });
}

}  // namespace tolvane::fake
