// The five enumerations of the control's type library. Properties hold any 32-bit value; values
// outside an enumeration are stored unchanged and only shape the serial settings text.
#pragma once

#include <cstdint>

namespace tolvane {

// COM1 = 1 ... COM64 = 64; any number is a port number.
enum class EnumCommPort : std::int32_t {};
inline constexpr EnumCommPort COM(std::int32_t n) {
  return static_cast<EnumCommPort>(n);
}

enum class EnumBaudRate : std::int32_t {
  BPS____110 = 0,
  BPS____300 = 1,
  BPS____600 = 2,
  BPS___1200 = 3,
  BPS___2400 = 4,
  BPS___9600 = 5,
  BPS__14400 = 6,
  BPS__19200 = 7,
  BPS__28800 = 8,
  BPS__38400 = 9,
  BPS__57600 = 10,
  BPS_128000 = 11,
  BPS_256000 = 12,
};

enum class EnumParity : std::int32_t { None = 0, Odd = 1, Even = 2 };

enum class EnumDataBit : std::int32_t { DataBit_7 = 0, DataBit_8 = 1 };

enum class EnumStopBit : std::int32_t { StopBit_1 = 0, StopBit_2 = 1 };

}  // namespace tolvane
