// A control built on the fakes, with its event sink advised: the real port core over a scripted
// line behind a recorder, and the real reply timer on the fake loop's clock behind a recording
// wrapper. The control owns both; the rig keeps raw pointers to inspect and script them, and the
// line, whose far end the test plays.
#pragma once

#include <memory>

#include "platform/fake/FakeContainer.h"
#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakeSerial.h"
#include "platform/fake/RecordingDesktop.h"
#include "platform/fake/RecordingTimer.h"
#include "platform/fake/ScriptedLine.h"
#include "support/ModbusTestPeer.h"
#include "support/RecordingEvents.h"
#include "tolvane/control/Modbus.h"
#include "tolvane/platform/port/LoopTimer.h"

namespace tolvane::testing {

struct ControlRig {
  fake::FakeLoop loop;
  fake::ScriptedLine line{loop};
  fake::FakeContainer container;
  fake::RecordingDesktop desktop;
  RecordingEvents events;
  fake::FakeSerial* serial = nullptr;
  fake::RecordingTimer* timer = nullptr;
  std::unique_ptr<Modbus> control;

  ControlRig() {
    auto ownedSerial = std::make_unique<fake::FakeSerial>(line);
    auto ownedTimer =
        std::make_unique<fake::RecordingTimer>(std::make_unique<port::LoopTimer>(loop));
    serial = ownedSerial.get();
    timer = ownedTimer.get();
    control =
        std::make_unique<Modbus>(std::move(ownedSerial), std::move(ownedTimer), container, desktop);
    events.Watch(control.get());
    control->Advise(&events);
  }

  ModbusTestPeer Peer() { return ModbusTestPeer(*control); }

  // The bytes reach the receive buffer, as one read of the port; the notice they raise is posted
  // and has not run yet.
  void Arrive(const ByteBuffer& bytes) {
    line.Deliver(bytes);
    loop.RunRound();
  }

  // Opens the port and sets the reply timeout, as a host does before its first request.
  void OpenWithTimeout(std::int32_t milliseconds = 500) {
    control->RespondTimeOut(milliseconds);
    control->OpenPort();
  }
};

}  // namespace tolvane::testing
