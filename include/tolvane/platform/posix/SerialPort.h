// The serial component on Linux: the port core (tolvane/platform/port/SerialPort.h, where its
// contract and failures are listed) over what the port map's spec names. A termios device is
// opened exclusively and set at any rate, in the driver's RS-485 mode when the spec asks; its
// line errors are reported as OnComm codes of 1000 and more. A tcp:// spec connects to a serial
// device server, which owns the line: the port opens at once and the connection is made in the
// background; one that cannot be made is the line gone (1100), ConnectError() telling why. The
// output gap is the spec's (by default the RTU frame gap of the rate on a device, none on tcp)
// unless OutputGap sets another.
#pragma once

#include <string>

#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/port/SerialPort.h"
#include "tolvane/platform/posix/PortMap.h"

namespace tolvane::posix {

using port::kReceiveBufferSize;

class SerialPort : public port::SerialPort {
 public:
  SerialPort(EventLoop& loop, PortMap ports);

  // The device, or tcp://HOST:PORT, that the current CommPort opens.
  std::string DevicePath() const { return SourceName(); }
};

}  // namespace tolvane::posix
