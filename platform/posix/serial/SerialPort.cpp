/*
 * Gives the generic serial port the sources that PortSources makes from the port map.
 */
#include "tolvane/platform/posix/SerialPort.h"

#include <utility>

#include "platform/posix/PortSources.h"

namespace tolvane::posix {

SerialPort::SerialPort(EventLoop& loop, PortMap ports)
    : port::SerialPort(loop, PortSources(std::move(ports))) {}

}  // namespace tolvane::posix
