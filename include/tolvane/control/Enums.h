// The five enumerations of the control's type library. Properties hold any 32-bit value; values
// outside an enumeration are stored unchanged and only shape the serial settings text.
//
// EnumCommPort aside, each enumeration is one list of X(member, value, settings text): the enum
// here, the type library's table and the serial settings text are made from it.
#pragma once

#include <cstdint>

namespace tolvane {

// COM1 = 1 ... COM64 = 64; any number is a port number.
enum class EnumCommPort : std::int32_t {};
inline constexpr EnumCommPort COM(std::int32_t n) {
  return static_cast<EnumCommPort>(n);
}
inline constexpr std::int32_t kLastComPort = 64;

#define TOLVANE_ENUM_BAUD_RATE(X) \
  X(BPS____110, 0, "110")         \
  X(BPS____300, 1, "300")         \
  X(BPS____600, 2, "600")         \
  X(BPS___1200, 3, "1200")        \
  X(BPS___2400, 4, "2400")        \
  X(BPS___9600, 5, "9600")        \
  X(BPS__14400, 6, "14400")       \
  X(BPS__19200, 7, "19200")       \
  X(BPS__28800, 8, "28800")       \
  X(BPS__38400, 9, "38400")       \
  X(BPS__57600, 10, "57600")      \
  X(BPS_128000, 11, "128000")     \
  X(BPS_256000, 12, "256000")
#define TOLVANE_ENUM_PARITY(X) X(None, 0, "N") X(Odd, 1, "O") X(Even, 2, "E")
#define TOLVANE_ENUM_DATA_BIT(X) X(DataBit_7, 0, "7") X(DataBit_8, 1, "8")
#define TOLVANE_ENUM_STOP_BIT(X) X(StopBit_1, 0, "1") X(StopBit_2, 1, "2")

// The enumerations after EnumCommPort, in the type library's order: E(name, members).
#define TOLVANE_ENUMERATIONS(E)           \
  E(EnumBaudRate, TOLVANE_ENUM_BAUD_RATE) \
  E(EnumParity, TOLVANE_ENUM_PARITY)      \
  E(EnumDataBit, TOLVANE_ENUM_DATA_BIT)   \
  E(EnumStopBit, TOLVANE_ENUM_STOP_BIT)

#define TOLVANE_ENUM_MEMBER(member, value, text) member = value,
#define TOLVANE_ENUM(name, members) enum class name : std::int32_t { members(TOLVANE_ENUM_MEMBER) };
TOLVANE_ENUMERATIONS(TOLVANE_ENUM)
#undef TOLVANE_ENUM
#undef TOLVANE_ENUM_MEMBER

}  // namespace tolvane
