// The monitor's line for one exchange, in a format that scripts and tests read and that stays
// stable (docs/capture.md): fields separated by one space, each either a word or name=value, in
// this order, those that do not apply left out:
//
//   TIME slave=S fc=F NAME addr=A count=N value=V and=0xAAAA or=0xOOOO rtt=R.Rms OUTCOME frame=HEX
//
// OUTCOME is ok, exception=E NAME, bad-crc, no-reply, broadcast or reply-to-nobody; the frame's
// bytes follow for a frame that belongs to no request. Numbers are decimal and as on the wire
// (addresses from 0), masks in hexadecimal, a single coil's value on or off.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "capture/Exchange.h"

namespace tolvane::capture {

// "read-holding-registers"; empty for a code without a name here.
std::string_view FunctionName(std::uint8_t code);
// "illegal-data-address"; empty for a code without a name here.
std::string_view ExceptionName(std::uint8_t code);

std::string FormatExchange(const Exchange& exchange, std::string_view time);

}  // namespace tolvane::capture
