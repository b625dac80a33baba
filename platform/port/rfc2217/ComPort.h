// The COM-PORT-OPTION (Telnet option 44, RFC 2217) commands this system speaks, and how the line
// settings and line errors are written in them. A client sends a command's code; the server
// answers with the code plus kServerOffset. Pure code, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tolvane/platform/Checked.h"
#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::port::comport {

inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kNotifyLineState = 6;
inline constexpr std::uint8_t kNotifyModemState = 7;
inline constexpr std::uint8_t kSetLineStateMask = 10;
inline constexpr std::uint8_t kSetModemStateMask = 11;
inline constexpr std::uint8_t kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;

// SET-CONTROL values: the outbound flow control (1 none, 2 XON/XOFF, 3 hardware).
inline constexpr std::uint8_t kNoFlowControl = 1;
// PURGE-DATA values: 1 the server's buffer of what the line received, 2 of what it is to send,
// 3 both.
inline constexpr std::uint8_t kPurgeReceived = 1;
inline constexpr std::uint8_t kPurgeToSend = 2;
inline constexpr std::uint8_t kPurgeBoth = 3;

// NOTIFY-LINESTATE bits that are line errors, and the component's code of each (as a local
// device reports them), in the order they are raised.
inline constexpr std::uint8_t kOverrunError = 0x02;
inline constexpr std::uint8_t kParityError = 0x04;
inline constexpr std::uint8_t kFramingError = 0x08;
inline constexpr std::uint8_t kBreakDetected = 0x10;
struct LineError {
  std::uint8_t bit;
  std::int16_t code;
};
inline constexpr LineError kLineErrors[] = {
    {kOverrunError, 1006},   // kCommErrorOverrun
    {kParityError, 1009},    // kCommErrorRxParity
    {kFramingError, 1004},   // kCommErrorFrame
    {kBreakDetected, 1001},  // kCommErrorBreak
};
// The line errors asked for by SET-LINESTATE-MASK.
inline constexpr std::uint8_t kLineErrorMask =
    kOverrunError | kParityError | kFramingError | kBreakDetected;
// Appends the codes of the line errors in a NOTIFY-LINESTATE value to `events`.
void AppendLineErrors(std::uint8_t state, std::vector<std::int16_t>& events);

// One setting as a command carries it: the code and its value, big-endian (4 bytes for the rate,
// 1 for the others).
struct Setting {
  std::uint8_t command = 0;
  ByteBuffer value;
  bool operator==(const Setting&) const = default;
};

// The commands that put the line at `settings`, in the order they are sent: rate, data size,
// parity, stop size, then no flow control.
std::vector<Setting> SettingCommands(const LineSettings& settings);

// The value of `command` as a person reads it: "9600 baud", "7 data bits", "parity E",
// "2 stop bits", "no flow control", "XON/XOFF flow control"; a value outside the protocol is shown
// by its number ("parity 9").
std::string Describe(std::uint8_t command, std::span<const std::uint8_t> value);
// The command's name: "SET-BAUDRATE", ..., "PURGE-DATA".
std::string NameOf(std::uint8_t command);

// The value of the line's field that `command` sets (one of SET-BAUDRATE to SET-STOPSIZE), as
// that command carries it.
ByteBuffer Encode(std::uint8_t command, const LineSettings& settings);
// Sets the field of `settings` that `command` names to `value`; false, `settings` left as it
// was, for a value this system cannot hold (mark or space parity, 1.5 stop bits, a rate outside
// kLowestBaud..kHighestBaud, a value of the wrong length).
bool Decode(std::uint8_t command, std::span<const std::uint8_t> value, LineSettings& settings);

}  // namespace tolvane::port::comport
