// The serial component on a Linux tty: the port core (tolvane/platform/port/SerialPort.h, where
// its contract and failures are listed) over the termios device that the port map names. The
// device is opened exclusively and set at any rate; line errors are reported as OnComm codes of
// 1000 and more; the output gap is the RTU frame gap of the rate unless OutputGap sets another.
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

  // The device the current CommPort opens.
  std::string DevicePath() const { return SourceName(); }
};

}  // namespace tolvane::posix
