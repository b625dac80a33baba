// The control's line settings as a poller's config writes them, "9600,E,8,1", and the time
// frames take on such a line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tolvane/control/Enums.h"

namespace tolvane::poll {

struct LineRate {
  EnumBaudRate baudRate = EnumBaudRate::BPS___9600;
  EnumParity parity = EnumParity::Even;
  EnumDataBit dataBit = EnumDataBit::DataBit_8;
  EnumStopBit stopBit = EnumStopBit::StopBit_1;

  long Baud() const;
  // Start bit, data bits, parity bit, stop bits.
  int BitsPerCharacter() const;
  // How long `bytes` characters take on the line.
  std::chrono::nanoseconds TimeOf(long bytes) const;
};

// "RATE,PARITY,DATA,STOP" with the rates, parities (N, O, E), data bits (7, 8) and stop bits
// (1, 2) the control offers; nullopt with `error` naming the part at fault.
std::optional<LineRate> ParseLineRate(std::string_view text, std::string& error);

}  // namespace tolvane::poll
