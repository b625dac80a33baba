#include "poll/LineRate.h"

#include <charconv>
#include <vector>

namespace tolvane::poll {

namespace {

template <typename Enum>
struct Member {
  Enum value;
  std::string_view text;
};

#define TOLVANE_ENTRY_BAUD(member, value, text) Member<EnumBaudRate>{EnumBaudRate::member, text},
#define TOLVANE_ENTRY_PARITY(member, value, text) Member<EnumParity>{EnumParity::member, text},
#define TOLVANE_ENTRY_DATA(member, value, text) Member<EnumDataBit>{EnumDataBit::member, text},
#define TOLVANE_ENTRY_STOP(member, value, text) Member<EnumStopBit>{EnumStopBit::member, text},
const Member<EnumBaudRate> kRates[] = {TOLVANE_ENUM_BAUD_RATE(TOLVANE_ENTRY_BAUD)};
const Member<EnumParity> kParities[] = {TOLVANE_ENUM_PARITY(TOLVANE_ENTRY_PARITY)};
const Member<EnumDataBit> kDataBits[] = {TOLVANE_ENUM_DATA_BIT(TOLVANE_ENTRY_DATA)};
const Member<EnumStopBit> kStopBits[] = {TOLVANE_ENUM_STOP_BIT(TOLVANE_ENTRY_STOP)};
#undef TOLVANE_ENTRY_BAUD
#undef TOLVANE_ENTRY_PARITY
#undef TOLVANE_ENTRY_DATA
#undef TOLVANE_ENTRY_STOP

template <typename Enum, std::size_t N>
std::optional<Enum> Find(const Member<Enum> (&members)[N], std::string_view text) {
  for (const auto& member : members) {
    if (member.text == text) return member.value;
  }
  return std::nullopt;
}

template <typename Enum, std::size_t N>
std::string Choices(const Member<Enum> (&members)[N]) {
  std::string text;
  for (const auto& member : members) {
    if (!text.empty()) text += ", ";
    text += member.text;
  }
  return text;
}

template <typename Enum, std::size_t N>
std::string_view TextOf(const Member<Enum> (&members)[N], Enum value) {
  for (const auto& member : members) {
    if (member.value == value) return member.text;
  }
  return "";
}

}  // namespace

long LineRate::Baud() const {
  const std::string_view text = TextOf(kRates, baudRate);
  long baud = 0;
  std::from_chars(text.data(), text.data() + text.size(), baud);
  return baud;
}

int LineRate::BitsPerCharacter() const {
  return 1 + (dataBit == EnumDataBit::DataBit_8 ? 8 : 7) + (parity == EnumParity::None ? 0 : 1) +
         (stopBit == EnumStopBit::StopBit_2 ? 2 : 1);
}

std::chrono::nanoseconds LineRate::TimeOf(long bytes) const {
  const long long bits = static_cast<long long>(bytes) * BitsPerCharacter();
  return std::chrono::nanoseconds(bits * 1'000'000'000LL / Baud());
}

std::optional<LineRate> ParseLineRate(std::string_view text, std::string& error) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4) {
    error = "'" + std::string(text) + "' is not RATE,PARITY,DATA,STOP (e.g. 9600,E,8,1)";
    return std::nullopt;
  }
  const auto rateOf = Find(kRates, parts[0]);
  const auto parity = Find(kParities, parts[1]);
  const auto data = Find(kDataBits, parts[2]);
  const auto stop = Find(kStopBits, parts[3]);
  if (!rateOf) {
    error = "rate '" + std::string(parts[0]) + "' is not one of " + Choices(kRates);
  } else if (!parity) {
    error = "parity '" + std::string(parts[1]) + "' is not one of " + Choices(kParities);
  } else if (!data) {
    error = "data bits '" + std::string(parts[2]) + "' is not one of " + Choices(kDataBits);
  } else if (!stop) {
    error = "stop bits '" + std::string(parts[3]) + "' is not one of " + Choices(kStopBits);
  } else {
    return LineRate{*rateOf, *parity, *data, *stop};
  }
  return std::nullopt;
}

}  // namespace tolvane::poll
