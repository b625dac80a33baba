// A scripted serial line for tests. It records every member the control writes and lets the
// test deliver received bytes, raise line events and errors, and make any member fail next.
// Notifications are posted to the loop, so on a FakeLoop they run only when the test runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/FailureScript.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/SerialComponent.h"

namespace tolvane::fake {

class FakeSerial : public SerialComponent {
 public:
  // The handle CommID reports while the port is open.
  static constexpr long kOpenHandle = 7;

  explicit FakeSerial(EventLoop& loop);

  // --- SerialComponent ---
  long CommID() const override;
  void CommPort(std::int16_t port) override;
  bool PortOpen() const override;
  // Opening an open port raises 8005 "Port already open", as the real component does; closing
  // empties the receive buffer and drops notifications not yet run.
  void PortOpen(bool open) override;
  void RThreshold(std::int16_t count) override;
  // Stored unchecked: a test that wants a refused setting arms FailNext("PortOpen", ...).
  void Settings(const std::string& text) override;
  // On a closed port raises 8018 "Operation valid only when the port is open".
  void Output(const ByteBuffer& bytes) override;
  // On a closed port raises 8018 "Operation valid only when the port is open".
  ByteBuffer Input() override;
  std::int16_t CommEvent() const override { return commEvent_; }
  void InputMode(int mode) override;
  void OnComm(std::function<void()> handler) override { handler_ = std::move(handler); }

  // --- Scripting ---
  // Appends to the receive buffer. A receive notification (CommEvent 2) is posted once at least
  // RThreshold bytes wait, and never while RThreshold <= 0; at most one is pending at a time, and
  // bytes arriving while it is pending are read along with the rest when it runs. While the port
  // is closed (and RequireOpen holds) the bytes are lost, as on a real line.
  void Deliver(const ByteBuffer& bytes);
  // Posts a notification whose CommEvent is code (a line event below 1000, an error from 1000).
  void RaiseEvent(std::int16_t code);
  // The next call of the named member raises failure: "CommID", "CommPort", "PortOpen" (the
  // write), "PortOpen read", "RThreshold", "Settings", "Output", "Input", "InputMode".
  void FailNext(const std::string& member, RuntimeFailure failure) {
    failures_.FailNext(member, std::move(failure));
  }
  // false lets Output, Input and Deliver work on a closed port (default true).
  void RequireOpen(bool require) { requireOpen_ = require; }
  // Opens or closes the port without recording a PortOpen write.
  void SetOpen(bool open) { open_ = open; }

  // --- What the control did, in order ---
  std::vector<std::string> settings;     // every Settings write
  std::vector<std::int16_t> commPorts;   // every CommPort write
  std::vector<std::int16_t> thresholds;  // every RThreshold write
  std::vector<int> inputModes;           // every InputMode write
  std::vector<bool> portOpenWrites;      // every PortOpen write
  std::vector<ByteBuffer> outputs;       // every frame given to Output, one record each
  int inputReads = 0;                    // how many times Input was read

  // The receive buffer as it stands, and the current threshold.
  const ByteBuffer& Waiting() const { return received_; }
  std::int16_t Threshold() const { return threshold_; }

 private:
  void CheckOpen() const;
  void SignalIfDue();
  // Posts a notification that sets CommEvent to code and calls the handler, unless the port
  // closed or this component died in the meantime.
  void PostNotification(std::int16_t code, std::function<void()> before);

  EventLoop& loop_;
  mutable FailureScript failures_;
  std::function<void()> handler_;
  ByteBuffer received_;
  bool open_ = false;
  bool requireOpen_ = true;
  bool receivePending_ = false;
  std::int16_t threshold_ = 0;
  std::int16_t commEvent_ = 0;
  // Bumped on closing: notifications posted before it are dropped.
  std::uint64_t openGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane::fake
