/*
 * Checks a settings text of the form rate,parity,data bits,stop bits and turns it into a
 * LineSettings, and works out the silence that separates frames at a given rate. ParseLineSettings
 * either returns a complete result or throws through Refuse, whose message carries the whole text
 * and the reason.
 */
#include "tolvane/platform/port/LineSettings.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::port {

namespace {

[[noreturn]] void Refuse(const std::string& text, const std::string& why) {
  throw RuntimeFailure(kInvalidPropertyValue,
                       "Invalid property value: settings \"" + text + "\": " + why);
}

// Keeps empty parts, so "a,,b" gives "a", "" and "b", and a text without a comma gives one part.
// The views point into the text, which must outlive them.
std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

bool ParseNumber(std::string_view part, std::uint32_t& value) {
  if (part.empty()) return false;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Without the check of end, "96x" would pass as 96; a number too large for 32 bits sets error.
  return error == std::errc() && end == part.data() + part.size();
}

}  // namespace

LineSettings ParseLineSettings(const std::string& text) {
  const auto parts = SplitCommas(text);
  if (parts.size() != 4) Refuse(text, "expected rate,parity,data bits,stop bits");
  static constexpr const char* kNames[] = {"rate", "parity", "data bits", "stop bits"};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // All four are checked for being empty before any is parsed, so "x,,8,1" is refused for its
    // parity, not its rate.
    if (parts[i].empty()) Refuse(text, std::string(kNames[i]) + " is empty");
  }

  LineSettings line;
  if (!ParseNumber(parts[0], line.baud) || line.baud < kLowestBaud || line.baud > kHighestBaud) {
    Refuse(text, "rate must be a whole number from " + std::to_string(kLowestBaud) + " to " +
                     std::to_string(kHighestBaud));
  }

  const std::string_view parity = parts[1];
  if (parity == "N" || parity == "n") {
    line.parity = Parity::None;
  } else if (parity == "O" || parity == "o") {
    line.parity = Parity::Odd;
  } else if (parity == "E" || parity == "e") {
    line.parity = Parity::Even;
  } else {
    Refuse(text, "parity must be N, O or E");
  }

  std::uint32_t number = 0;
  if (!ParseNumber(parts[2], number) || number < 5 || number > 8) {
    Refuse(text, "data bits must be 5, 6, 7 or 8");
  }
  line.dataBits = static_cast<int>(number);
  if (!ParseNumber(parts[3], number) || (number != 1 && number != 2)) {
    Refuse(text, "stop bits must be 1 or 2");
  }
  line.stopBits = static_cast<int>(number);
  return line;
}

std::chrono::microseconds FrameGap(std::uint32_t baud) {
  if (baud > 19200) return std::chrono::microseconds(1750);
  // 3.5 characters of 11 bits, rounded up.
  const std::uint64_t bits = 385;  // tenths of a bit: 3.5 * 11 * 10
  // Adding baud - 1 rounds the division up: at 9600 baud, 38500000 / 9600 is 4010.4, which gives
  // 4011 us. A baud of 0 would divide by zero, so the rate must be checked before.
  return std::chrono::microseconds((bits * 100000 + baud - 1) / baud);
}

}  // namespace tolvane::port
