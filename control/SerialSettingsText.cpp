#include <array>
#include <string>
#include <string_view>

#include "tolvane/control/Modbus.h"

namespace tolvane {

namespace {

// The part for an index of a table, or fallback when the index lies outside it.
template <std::size_t N>
std::string_view Part(const std::array<std::string_view, N>& table, std::int32_t index,
                      std::string_view fallback) {
  if (index < 0 || static_cast<std::size_t>(index) >= N) return fallback;
  return table[static_cast<std::size_t>(index)];
}

constexpr std::array<std::string_view, 13> kBaudRates = {
    "110",   "300",   "600",   "1200",  "2400",   "9600",  "14400",
    "19200", "28800", "38400", "57600", "128000", "256000"};
constexpr std::array<std::string_view, 3> kParities = {"N", "O", "E"};
constexpr std::array<std::string_view, 2> kDataBits = {"7", "8"};
constexpr std::array<std::string_view, 2> kStopBits = {"1", "2"};

}  // namespace

std::string SerialSettingsText(std::int32_t baudRate, std::int32_t parity, std::int32_t dataBit,
                               std::int32_t stopBit) {
  std::string text(Part(kBaudRates, baudRate, "9600"));
  text += ',';
  text += Part(kParities, parity, "");
  text += ',';
  text += Part(kDataBits, dataBit, "");
  text += ',';
  text += Part(kStopBits, stopBit, "");
  return text;
}

}  // namespace tolvane
