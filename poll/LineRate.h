// A line's settings as a poller's config writes them ("9600,E,8,1", read by the site's own
// reader, host::ParseLineSetup) and the time frames take on such a line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tolvane/host/LineSite.h"

namespace tolvane::poll {

struct LineRate {
  host::LineSetup setup;

  long Baud() const;
  // Start bit, data bits, parity bit, stop bits.
  int BitsPerCharacter() const;
  // How long `bytes` characters take on the line.
  std::chrono::nanoseconds TimeOf(long bytes) const;
};

// nullopt with `error` naming the part at fault.
std::optional<LineRate> ParseLineRate(std::string_view text, std::string& error);

}  // namespace tolvane::poll
