// The serial component of the control tests: the real port core over a ScriptedLine, behind a
// recorder that keeps every write the core accepted and can make any member fail next. It holds
// no rule of the component's own; the line and the loop are the test's, and outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/fake/FailureScript.h"
#include "platform/fake/ScriptedLine.h"
#include "tolvane/platform/SerialComponent.h"
#include "tolvane/platform/port/SerialPort.h"

namespace tolvane::fake {

class FakeSerial : public SerialComponent {
 public:
  explicit FakeSerial(ScriptedLine& line) : port_(line.Loop(), line.Sources()) {}

  // Each member raises the failure armed for it, else passes the call on to the core.
  long CommID() const override;
  void CommPort(std::int16_t port) override;
  bool PortOpen() const override;
  void PortOpen(bool open) override;
  void RThreshold(std::int16_t count) override;
  void Settings(const std::string& text) override;
  void Output(const ByteBuffer& bytes) override;
  ByteBuffer Input() override;
  std::int16_t CommEvent() const override { return port_.CommEvent(); }
  void InputMode(int mode) override;
  void OnComm(std::function<void()> handler) override { port_.OnComm(std::move(handler)); }

  // The next call of the named member raises failure and is not passed on: "CommID",
  // "CommPort", "PortOpen" (the write), "PortOpen read", "RThreshold", "Settings", "Output",
  // "Input", "InputMode".
  void FailNext(const std::string& member, RuntimeFailure failure) {
    failures_.FailNext(member, std::move(failure));
  }
  // The next Input hands over these bytes after what the core gave, as a component without the
  // core's receive buffer limit could, to show what the control makes of a larger batch.
  void AppendToNextInput(const ByteBuffer& bytes) {
    extraInput_.insert(extraInput_.end(), bytes.begin(), bytes.end());
  }

  // The core, to read what it holds.
  const port::SerialPort& Port() const { return port_; }
  const ByteBuffer& Waiting() const { return port_.Waiting(); }

  // --- What the core accepted, in order ---
  std::vector<std::string> settings;     // every Settings write
  std::vector<std::int16_t> commPorts;   // every CommPort write
  std::vector<std::int16_t> thresholds;  // every RThreshold write
  std::vector<int> inputModes;           // every InputMode write
  std::vector<bool> portOpenWrites;      // every PortOpen write
  std::vector<ByteBuffer> outputs;       // every frame given to Output, one record each
  int inputReads = 0;                    // how many times Input was read

 private:
  port::SerialPort port_;
  mutable FailureScript failures_;
  ByteBuffer extraInput_;
};

}  // namespace tolvane::fake
