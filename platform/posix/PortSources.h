// The byte sources of a port map: a device spec opens the termios device, a tcp:// spec the
// connection to a serial device server, an rfc2217:// spec the same with the line settings set.
#pragma once

#include "platform/posix/Syscalls.h"
#include "tolvane/platform/port/ByteSource.h"
#include "tolvane/platform/posix/PortMap.h"

namespace tolvane::posix {

// `calls` is the sources' system-call seam.
port::SourceFactory PortSources(PortMap ports, Syscalls& calls = RealSyscalls());

}  // namespace tolvane::posix
