// The Linux components a site hands to the control: the termios serial port and the reply timer,
// both on the given message loop.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/SerialComponent.h"
#include "platform/Timer.h"
#include "platform/posix/MessageLoop.h"

namespace tolvane::host {

// `ports` maps port numbers to device paths; other numbers open /dev/ttyS<N-1>. A number outside
// 1..64 raises the port map's failure.
std::unique_ptr<SerialComponent> MakeSerialPort(posix::MessageLoop& loop,
                                                const std::map<int, std::string>& ports);
std::unique_ptr<Timer> MakeTimer(posix::MessageLoop& loop);

}  // namespace tolvane::host
