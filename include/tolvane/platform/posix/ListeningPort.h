// The serial component on a device that others drive, opened only to listen (a third adapter on
// an RS-485 pair): the port core (tolvane/platform/port/SerialPort.h) over the device read-only,
// without the lock or TIOCEXCL that would keep the line's owners out, with RTS dropped at once
// (the kernel raises it at opening, and an adapter may key its driver on it) and no RS-485 mode.
// The line is set raw at the settings; line errors are OnComm codes as on any device. Nothing is
// ever written: Output finds the device gone (8010).
#pragma once

#include <string>

#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/port/SerialPort.h"

namespace tolvane::posix {

class ListeningPort : public port::SerialPort {
 public:
  // Every CommPort opens `path`.
  ListeningPort(EventLoop& loop, const std::string& path);
};

}  // namespace tolvane::posix
