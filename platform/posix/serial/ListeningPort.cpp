/*
 * Makes a serial port whose source factory ignores the number it is given and builds a listen-only
 * DeviceSource on the one captured path, so whichever number is asked for opens the same device.
 */
#include "tolvane/platform/posix/ListeningPort.h"

#include <memory>

#include "platform/posix/Syscalls.h"
#include "platform/posix/serial/DeviceSource.h"

namespace tolvane::posix {

ListeningPort::ListeningPort(EventLoop& loop, const std::string& path)
    : port::SerialPort(loop, [path](std::int16_t) -> std::unique_ptr<port::ByteSource> {
        port::PortSpec spec;
        spec.path = path;
        return std::make_unique<DeviceSource>(std::move(spec), RealSyscalls(),
                                              DeviceSource::Access::kListen);
      }) {}

}  // namespace tolvane::posix
