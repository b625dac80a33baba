// A control on the Linux serial port and reply timer of one event loop (host::LineSite), set up
// as the peers serve (8 data bits, no parity, 1 stop bit) and opened, with the port's output gap
// replaced when asked. The port and the timer may be given different views of the loop, to meter
// each apart; the port's frames go to `frames` when one is given.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/fake/RecordingDesktop.h"
#include "tolvane/control/Modbus.h"
#include "tolvane/host/LineSite.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/posix/PortMap.h"

namespace tolvane::bench {

struct BenchControl {
  BenchControl(EventLoop& loop, const std::string& device, EnumBaudRate baud,
               std::int32_t replyTimeoutMs, std::optional<std::chrono::microseconds> gap,
               port::FrameSink frames = {})
      : BenchControl(loop, loop, device, baud, replyTimeoutMs, gap, std::move(frames)) {}
  BenchControl(EventLoop& portLoop, EventLoop& timerLoop, const std::string& device,
               EnumBaudRate baud, std::int32_t replyTimeoutMs,
               std::optional<std::chrono::microseconds> gap, port::FrameSink frames = {})
      : site(portLoop, posix::PortMap(1, device), desktop, nullptr,
             {.setup = host::LineSetup{baud, EnumParity::None, EnumDataBit::DataBit_8,
                                       EnumStopBit::StopBit_1, replyTimeoutMs},
              .timerLoop = &timerLoop}),
        control(&site.Control()) {
    if (gap) site.Port().OutputGap(*gap);
    if (frames) site.Port().Frames(std::move(frames));
    control->OpenPort();
  }
  ~BenchControl() { control->ClosePort(); }
  BenchControl(const BenchControl&) = delete;
  BenchControl& operator=(const BenchControl&) = delete;

  fake::RecordingDesktop desktop;
  host::LineSite site;
  Modbus* control;
};

}  // namespace tolvane::bench
