// A control on the real Linux serial component and reply timer, on one event loop, with a
// recording event sink: what a host program builds (host::LineSite), pointed at a device path as
// port 1.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/fake/RecordingDesktop.h"
#include "support/RecordingEvents.h"
#include "tolvane/control/Modbus.h"
#include "tolvane/host/LineSite.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/posix/EpollLoop.h"
#include "tolvane/platform/posix/PortMap.h"

namespace tolvane::testing {

class LineRig {
 public:
  // The loop is the caller's, so that several controls can share one.
  LineRig(EventLoop& loop, const std::string& devicePath)
      : site(loop, posix::PortMap(1, devicePath), desktop, &events), control(&site.Control()) {
    events.Watch(control);
  }

  // 8 data bits, no parity, 1 stop bit (9600 baud unless told): what the peers serve.
  void Open(std::int32_t replyTimeoutMs = 1000, EnumBaudRate baud = EnumBaudRate::BPS___9600) {
    control->CommPort(COM(1));
    control->BaudRate(baud);
    control->Parity(EnumParity::None);
    control->DataBit(EnumDataBit::DataBit_8);
    control->StopBit(EnumStopBit::StopBit_1);
    control->RespondTimeOut(replyTimeoutMs);
    control->OpenPort();
  }

  bool Outstanding() const { return IsOutstanding(control->CommStatus()); }

  // Runs the loop until no query is outstanding; false if the bound passed first.
  bool WaitIdle(posix::EpollLoop& loop,
                std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return loop.RunUntil([this] { return !Outstanding(); }, loop.Now() + bound);
  }

  // Declared before the site, which refers to them.
  fake::RecordingDesktop desktop;
  RecordingEvents events;
  host::LineSite site;
  Modbus* control;
};

}  // namespace tolvane::testing
