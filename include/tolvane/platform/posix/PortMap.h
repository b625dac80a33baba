// Which device a port number opens: mapped ones as given (COM3 -> /dev/ttyUSB0), any other N the
// N-th on-board port, /dev/ttyS<N-1>.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tolvane/platform/port/ByteSource.h"

namespace tolvane::posix {

using port::kHighestPort;
using port::kLowestPort;

class PortMap {
 public:
  // Port outside 1..64 or an empty path: failure 8002 naming it; the map is left as it was.
  void Map(int port, const std::string& path);
  // "N=PATH" as the command line gives it; a malformed text raises 8002 naming the text.
  void Map(const std::string& assignment);
  std::string DevicePath(int port) const;

 private:
  std::map<int, std::string> paths_;
};

}  // namespace tolvane::posix
