/*
 * Formats one exchange as a single line of text: time, slave and function, then the request fields
 * and round trip that are present, the outcome, and the bytes of a lone frame in hex. Names for
 * function and exception codes come from two constant tables; a code without an entry is printed
 * as its number alone.
 */
#include "capture/ExchangeLine.h"

#include <cstdio>

namespace tolvane::capture {

namespace {

// The two values Modbus defines for writing a single coil; other values are printed as numbers.
constexpr std::uint16_t kCoilOn = 0xFF00;
constexpr std::uint16_t kCoilOff = 0x0000;
constexpr std::uint8_t kWriteSingleCoil = 5;

struct Name {
  std::uint8_t code;
  std::string_view name;
};

// The names of the Modbus application protocol, lower case and hyphenated to stay one word.
constexpr Name kFunctionNames[] = {
    {1, "read-coils"},
    {2, "read-discrete-inputs"},
    {3, "read-holding-registers"},
    {4, "read-input-registers"},
    {5, "write-single-coil"},
    {6, "write-single-register"},
    {7, "read-exception-status"},
    {8, "diagnostics"},
    {11, "get-comm-event-counter"},
    {12, "get-comm-event-log"},
    {15, "write-multiple-coils"},
    {16, "write-multiple-registers"},
    {17, "report-server-id"},
    {20, "read-file-record"},
    {21, "write-file-record"},
    {22, "mask-write-register"},
    {23, "read-write-multiple-registers"},
    {24, "read-fifo-queue"},
    {43, "encapsulated-interface"},
};

// The codes have gaps (no 7 or 9), so Find compares codes and does not index by them.
constexpr Name kExceptionNames[] = {
    {1, "illegal-function"},
    {2, "illegal-data-address"},
    {3, "illegal-data-value"},
    {4, "server-device-failure"},
    {5, "acknowledge"},
    {6, "server-device-busy"},
    {8, "memory-parity-error"},
    {10, "gateway-path-unavailable"},
    {11, "gateway-target-failed-to-respond"},
};

// Gives an empty view for a code not in the table, which callers test before adding the name. The
// views point at string literals, so they stay valid after the call.
template <std::size_t N>
std::string_view Find(const Name (&names)[N], std::uint8_t code) {
  for (const Name& name : names) {
    if (name.code == code) return name.name;
  }
  return {};
}

// Padded to four digits: 242 gives 0x00F2, six characters and the terminator in a buffer of 8.
std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// High half of each byte first and no separators, so a frame stays one word: 0x0A 0xF3 gives 0AF3.
std::string HexBytes(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::string OutcomeText(const Exchange& exchange) {
  switch (exchange.outcome) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kException: {
      std::string text = "exception=" + std::to_string(exchange.exceptionCode);
      const std::string_view name = ExceptionName(exchange.exceptionCode);
      if (!name.empty()) text += " " + std::string(name);
      return text;
    }
    case Outcome::kBadCrc:
      return "bad-crc";
    case Outcome::kNoReply:
      return "no-reply";
    case Outcome::kBroadcast:
      return "broadcast";
    case Outcome::kReplyToNobody:
      return "reply-to-nobody";
  }
  // The switch has no default and returns for each named outcome; this line serves a value outside
  // the enumeration.
  return "";
}

}  // namespace

std::string_view FunctionName(std::uint8_t code) {
  return Find(kFunctionNames, code);
}

std::string_view ExceptionName(std::uint8_t code) {
  return Find(kExceptionNames, code);
}

// Each part brings its own leading space, so an absent one leaves no gap. A read of 10 registers
// from address 0 may give, after the time, "slave=1 fc=3 read-holding-registers addr=0 count=10
// rtt=4.2ms ok".
std::string FormatExchange(const Exchange& exchange, std::string_view time) {
  std::string line(time);
  line += " slave=" + std::to_string(exchange.slave);
  line += " fc=" + std::to_string(exchange.function);
  const std::string_view name = FunctionName(exchange.function);
  if (!name.empty()) line += " " + std::string(name);
  const RequestFields& f = exchange.fields;
  if (f.address) line += " addr=" + std::to_string(*f.address);
  if (f.count) line += " count=" + std::to_string(*f.count);
  if (f.value) {
    // The function must match too: 0xFF00 is "on" for function 5 but the plain number 65280 for
    // function 6.
    if (exchange.function == kWriteSingleCoil && (*f.value == kCoilOn || *f.value == kCoilOff)) {
      line += *f.value == kCoilOn ? " value=on" : " value=off";
    } else {
      line += " value=" + std::to_string(*f.value);
    }
  }
  if (f.andMask) line += " and=" + Hex4(*f.andMask);
  if (f.orMask) line += " or=" + Hex4(*f.orMask);
  if (exchange.roundTrip) {
    const double ms = std::chrono::duration<double, std::milli>(*exchange.roundTrip).count();
    char text[32];
    std::snprintf(text, sizeof text, " rtt=%.1fms", ms);
    line += text;
  }
  line += " " + OutcomeText(exchange);
  if (!exchange.frame.empty()) line += " frame=" + HexBytes(exchange.frame);
  return line;
}

}  // namespace tolvane::capture
