/*
 * Moves the port map into DeviceSources and builds the base port on the result.
 */
#include "tolvane/platform/posix/SerialPort.h"

#include <utility>

#include "platform/posix/DeviceSource.h"

namespace tolvane::posix {

SerialPort::SerialPort(EventLoop& loop, PortMap ports)
    : port::SerialPort(loop, DeviceSources(std::move(ports))) {}

}  // namespace tolvane::posix
