/*
 * Keeps a table from port number to PortSpec and checks what goes into it. The N=SPEC form is
 * split and handed to the string form, which parses the spec before storing it. Mapping a port
 * again replaces its entry, and a lookup that finds none falls back to an on-board device.
 */
#include "tolvane/platform/posix/PortMap.h"

#include <charconv>

#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/SerialComponent.h"

namespace tolvane::posix {

namespace {

void CheckPortNumber(int port) {
  if (port < kLowestPort || port > kHighestPort) {
    throw RuntimeFailure(kInvalidPortNumber,
                         "Invalid port number " + std::to_string(port) + " (ports are 1 to 64)");
  }
}

}  // namespace

void PortMap::Map(int port, const port::PortSpec& spec) {
  CheckPortNumber(port);
  specs_[port] = spec;
}

void PortMap::Map(int port, const std::string& spec) {
  CheckPortNumber(port);
  std::string error;
  const auto parsed = port::ParsePortSpec(spec, error);
  if (!parsed) {
    throw RuntimeFailure(kInvalidPortNumber, "Invalid port mapping: port " + std::to_string(port) +
                                                 " = \"" + spec + "\": " + error);
  }
  // Reached only once the text has parsed, so a bad spec leaves the port's former mapping in
  // place.
  specs_[port] = *parsed;
}

void PortMap::Map(const std::string& assignment) {
  const auto equals = assignment.find('=');
  int port = 0;
  const char* end = assignment.data() + (equals == std::string::npos ? 0 : equals);
  const auto [stop, error] = std::from_chars(assignment.data(), end, port);
  // from_chars skips no blanks and must stop right at the first '=': "3=/dev/ttyUSB0" gives port
  // 3, while "3x=/dev/ttyUSB0" is refused.
  if (equals == std::string::npos || equals == 0 || error != std::errc() || stop != end) {
    throw RuntimeFailure(kInvalidPortNumber,
                         "Invalid port mapping \"" + assignment + "\" (expected N=SPEC)");
  }
  Map(port, assignment.substr(equals + 1));
}

port::PortSpec PortMap::Spec(int port) const {
  const auto found = specs_.find(port);
  if (found != specs_.end()) return found->second;
  port::PortSpec onBoard;
  // Ports count from 1 and ttyS devices from 0: unmapped port 3 is /dev/ttyS2.
  onBoard.path = "/dev/ttyS" + std::to_string(port - 1);
  return onBoard;
}

}  // namespace tolvane::posix
