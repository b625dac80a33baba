// What a port number opens: mapped ones as their port spec says (COM3 -> /dev/ttyUSB0,
// COM4 -> tcp://192.0.2.7:4001; the grammar is in tolvane/platform/port/PortSpec.h), any other N
// the N-th on-board port, /dev/ttyS<N-1>.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tolvane/platform/port/ByteSource.h"
#include "tolvane/platform/port/PortSpec.h"

namespace tolvane::posix {

using port::kHighestPort;
using port::kLowestPort;

class PortMap {
 public:
  PortMap() = default;
  // A map of one port, as Map(port, spec) makes it.
  PortMap(int port, const std::string& spec) { Map(port, spec); }

  // Port outside 1..64 or a spec that does not parse: failure 8002 naming what is wrong; the map
  // is left as it was.
  void Map(int port, const std::string& spec);
  // A spec parsed already; a port outside 1..64 raises 8002.
  void Map(int port, const port::PortSpec& spec);
  // "N=SPEC" as the command line gives it; a malformed text raises 8002 naming the text.
  void Map(const std::string& assignment);
  // What port N opens.
  port::PortSpec Spec(int port) const;
  // The device path, or tcp://HOST:PORT, that port N opens.
  std::string DevicePath(int port) const { return Spec(port).Name(); }

 private:
  std::map<int, port::PortSpec> specs_;
};

}  // namespace tolvane::posix
