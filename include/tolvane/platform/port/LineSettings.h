// The serial line as the settings text describes it ("9600,E,8,1"), and the silence that frames
// an RTU message at its rate. Pure functions, the same for every byte source.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tolvane::port {

enum class Parity { None, Odd, Even };

struct LineSettings {
  std::uint32_t baud = 9600;
  Parity parity = Parity::None;
  int dataBits = 8;  // 5 to 8
  int stopBits = 1;  // 1 or 2
  bool operator==(const LineSettings&) const = default;
};

// The lowest and highest rate accepted; any rate between is set exactly where the source can.
inline constexpr std::uint32_t kLowestBaud = 50;
inline constexpr std::uint32_t kHighestBaud = 4000000;

// "<rate>,<parity N|O|E>,<data bits 5-8>,<stop bits 1|2>", letters in either case. Anything else
// raises 380 "Invalid property value" with the text and what is wrong with it.
LineSettings ParseLineSettings(const std::string& text);

// The silence that frames an RTU message: 3.5 characters of 11 bits, 1.75 ms above 19200 baud.
std::chrono::microseconds FrameGap(std::uint32_t baud);

}  // namespace tolvane::port
