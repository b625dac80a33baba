#include <span>
#include <string>
#include <string_view>

#include "tolvane/control/Modbus.h"

namespace tolvane {

namespace {

// What a member of an enumeration stands for in the settings text.
struct Part {
  std::int32_t value;
  std::string_view text;
};

#define TOLVANE_PART(member, value, text) Part{value, text},
constexpr Part kBaudRates[] = {TOLVANE_ENUM_BAUD_RATE(TOLVANE_PART)};
constexpr Part kParities[] = {TOLVANE_ENUM_PARITY(TOLVANE_PART)};
constexpr Part kDataBits[] = {TOLVANE_ENUM_DATA_BIT(TOLVANE_PART)};
constexpr Part kStopBits[] = {TOLVANE_ENUM_STOP_BIT(TOLVANE_PART)};
#undef TOLVANE_PART

// The text of the member whose value this is, or fallback when no member has it.
std::string_view TextOf(std::span<const Part> parts, std::int32_t value,
                        std::string_view fallback) {
  for (const Part& part : parts) {
    if (part.value == value) return part.text;
  }
  return fallback;
}

}  // namespace

std::string SerialSettingsText(std::int32_t baudRate, std::int32_t parity, std::int32_t dataBit,
                               std::int32_t stopBit) {
  std::string text(TextOf(kBaudRates, baudRate, "9600"));
  text += ',';
  text += TextOf(kParities, parity, "");
  text += ',';
  text += TextOf(kDataBits, dataBit, "");
  text += ',';
  text += TextOf(kStopBits, stopBit, "");
  return text;
}

}  // namespace tolvane
