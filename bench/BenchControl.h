// A control on the Linux serial port and reply timer of one event loop, set up as the peers
// serve (8 data bits, no parity, 1 stop bit), with the port's output gap replaced when asked.
// The port and the timer may be given different views of the loop, to meter each apart; the
// port's frames go to `frames` when one is given.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/fake/FakeContainer.h"
#include "platform/fake/RecordingDesktop.h"
#include "tolvane/control/Modbus.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/port/LoopTimer.h"
#include "tolvane/platform/posix/PortMap.h"
#include "tolvane/platform/posix/SerialPort.h"

namespace tolvane::bench {

struct BenchControl {
  BenchControl(EventLoop& loop, const std::string& device, EnumBaudRate baud,
               std::int32_t replyTimeoutMs, std::optional<std::chrono::microseconds> gap,
               port::FrameSink frames = {})
      : BenchControl(loop, loop, device, baud, replyTimeoutMs, gap, std::move(frames)) {}
  BenchControl(EventLoop& portLoop, EventLoop& timerLoop, const std::string& device,
               EnumBaudRate baud, std::int32_t replyTimeoutMs,
               std::optional<std::chrono::microseconds> gap, port::FrameSink frames = {}) {
    posix::PortMap ports;
    ports.Map(1, device);
    auto serial = std::make_unique<posix::SerialPort>(portLoop, std::move(ports));
    if (gap) serial->OutputGap(*gap);
    if (frames) serial->Frames(std::move(frames));
    control = std::make_unique<Modbus>(
        std::move(serial), std::make_unique<port::LoopTimer>(timerLoop), container, desktop);
    control->CommPort(COM(1));
    control->BaudRate(baud);
    control->Parity(EnumParity::None);
    control->DataBit(EnumDataBit::DataBit_8);
    control->StopBit(EnumStopBit::StopBit_1);
    control->RespondTimeOut(replyTimeoutMs);
    control->OpenPort();
  }
  ~BenchControl() { control->ClosePort(); }
  BenchControl(const BenchControl&) = delete;
  BenchControl& operator=(const BenchControl&) = delete;

  fake::FakeContainer container;
  fake::RecordingDesktop desktop;
  std::unique_ptr<Modbus> control;
};

}  // namespace tolvane::bench
