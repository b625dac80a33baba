#include "poll/LineRate.h"

#include <charconv>

#include "tolvane/control/Enums.h"

namespace tolvane::poll {

namespace {

// A settings text's digits, read when compiled: every frame's line time asks for the rate.
constexpr long Digits(std::string_view text) {
  long number = 0;
  for (char c : text) number = number * 10 + (c - '0');
  return number;
}

}  // namespace

long LineRate::Baud() const {
  // The rates are the enumeration's settings texts.
#define TOLVANE_RATE(member, value, text) \
  if (setup.baudRate == EnumBaudRate::member) return Digits(text);
  TOLVANE_ENUM_BAUD_RATE(TOLVANE_RATE)
#undef TOLVANE_RATE
  return 9600;
}

int LineRate::BitsPerCharacter() const {
  return 1 + (setup.dataBit == EnumDataBit::DataBit_8 ? 8 : 7) +
         (setup.parity == EnumParity::None ? 0 : 1) +
         (setup.stopBit == EnumStopBit::StopBit_2 ? 2 : 1);
}

std::chrono::nanoseconds LineRate::TimeOf(long bytes) const {
  const long long bits = static_cast<long long>(bytes) * BitsPerCharacter();
  return std::chrono::nanoseconds(bits * 1'000'000'000LL / Baud());
}

std::optional<LineRate> ParseLineRate(std::string_view text, std::string& error) {
  const std::optional<host::LineSetup> setup = host::ParseLineSetup(text, error);
  if (!setup) return std::nullopt;
  return LineRate{*setup};
}

}  // namespace tolvane::poll
