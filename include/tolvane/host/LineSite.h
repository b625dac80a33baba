// The one way to put a control on an event loop: a site whose control runs on the Linux serial
// port (a device or a tcp:// device server, as the port spec says) and a reply timer of the loop,
// with its events going to a sink. The script host, the bindings, the poller, the benchmarks and
// the tests build their controls so; docs/embedding.md shows it.
//
//   host::LineSite line(loop, spec, desktop, &events, {.settings = settings});
//   line.Control().OpenPort();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tolvane/control/Modbus.h"
#include "tolvane/host/Site.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/port/PortSpec.h"
#include "tolvane/platform/posix/PortMap.h"
#include "tolvane/platform/posix/SerialPort.h"

namespace tolvane::host {

// The line's four properties and the reply timeout, as a host sets them before OpenPort.
struct LineSetup {
  EnumBaudRate baudRate = EnumBaudRate::BPS___9600;
  EnumParity parity = EnumParity::Even;
  EnumDataBit dataBit = EnumDataBit::DataBit_8;
  EnumStopBit stopBit = EnumStopBit::StopBit_1;
  std::int32_t respondTimeOut = 500;  // clamped by the property, as any write of it
};

// The control's settings text ("9600,E,8,1": a rate of EnumBaudRate, N, O or E, 7 or 8, 1 or 2)
// as the line's properties, the timeout left at its default; nullopt with `error` naming the part
// at fault when the text is not one the control can make.
std::optional<LineSetup> ParseLineSetup(std::string_view text, std::string& error);

struct SiteOptions {
  // Written to the control's properties once it is made; none keeps its creation values
  // (7 data bits among them), as a form that is not read yet.
  std::optional<LineSetup> setup = std::nullopt;
  // The container's UserMode: false at design time.
  bool userMode = true;
  // Where the reply timer runs when not on the port's loop: another view of the same loop, so
  // that a benchmark can meter the port and the timer apart.
  EventLoop* timerLoop = nullptr;
};

class LineSite : public Site {
 public:
  // CommPort numbers open what `ports` maps them to; the loop, the desktop and the sink (nullptr
  // for none) outlive the site. Nothing is opened here.
  LineSite(EventLoop& loop, posix::PortMap ports, Desktop& desktop, ModbusEvents* events,
           SiteOptions options = {});
  // One line: port 1, the control's CommPort at creation, opens `port`.
  LineSite(EventLoop& loop, const port::PortSpec& port, Desktop& desktop, ModbusEvents* events,
           SiteOptions options = {});

  // The components the control owns, for what the site's container shows of them (a trace, the
  // output gap, `inspect`).
  posix::SerialPort& Port() { return *port_; }
  const posix::SerialPort& Port() const { return *port_; }
  const Timer& ReplyTimer() const { return *timer_; }

 private:
  struct Parts;
  LineSite(Parts parts, Desktop& desktop, ModbusEvents* events, const SiteOptions& options);

  posix::SerialPort* port_;
  Timer* timer_;
};

}  // namespace tolvane::host
