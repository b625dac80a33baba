/*
 * Translates between LineSettings and the byte values that COM-PORT-OPTION commands carry, and
 * puts both into words for messages. SettingCommands builds each line setting's value with Encode;
 * Decode goes the other way for values that arrive and takes just what LineSettings can hold.
 * NameOf and Describe turn a command and its value into text, also for codes and numbers the other
 * functions turn down. Nothing is remembered between calls.
 */
#include "platform/port/rfc2217/ComPort.h"

namespace tolvane::port::comport {

namespace {

// Parity and stop size as the protocol numbers them.
constexpr std::uint8_t kParityNone = 1;
constexpr std::uint8_t kParityOdd = 2;
constexpr std::uint8_t kParityEven = 3;
constexpr std::uint8_t kStopOne = 1;
constexpr std::uint8_t kStopTwo = 2;
// Known here so that Describe can name it; Decode turns it down, as stopBits is a whole number.
constexpr std::uint8_t kStopOneAndHalf = 3;

std::uint8_t ParityCode(Parity parity) {
  switch (parity) {
    case Parity::Odd:
      return kParityOdd;
    case Parity::Even:
      return kParityEven;
    case Parity::None:
      break;
  }
  return kParityNone;
}

// Callers check the length first: with more than four bytes the shift would push the earliest ones
// out of the 32 bits.
std::uint32_t BigEndian(std::span<const std::uint8_t> value) {
  std::uint32_t number = 0;
  for (const std::uint8_t byte : value) number = number << 8 | byte;
  return number;
}

}  // namespace

void AppendLineErrors(std::uint8_t state, std::vector<std::int16_t>& events) {
  // Walking the table rather than the bits fixes the order of the codes: 0x06 adds 1006, then
  // 1009. A bit that is not in the table, such as 0x01, adds nothing.
  for (const LineError& error : kLineErrors) {
    if (state & error.bit) events.push_back(error.code);
  }
}

ByteBuffer Encode(std::uint8_t command, const LineSettings& settings) {
  switch (command) {
    case kSetBaudRate: {
      const std::uint32_t baud = settings.baud;
      // Highest byte first: 115200 is 0x0001C200 and becomes 00 01 C2 00.
      return {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
              static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
    }
    case kSetDataSize:
      return {static_cast<std::uint8_t>(settings.dataBits)};
    case kSetParity:
      return {ParityCode(settings.parity)};
    case kSetStopSize:
      return {settings.stopBits == 2 ? kStopTwo : kStopOne};
    default:
      return {};
  }
}

bool Decode(std::uint8_t command, std::span<const std::uint8_t> value, LineSettings& settings) {
  const std::size_t width = command == kSetBaudRate ? 4 : 1;
  // The length is checked before the number is used, and each case assigns only after its own
  // check, which is what leaves `settings` untouched on false.
  if (value.size() != width) return false;
  const std::uint32_t number = BigEndian(value);
  switch (command) {
    case kSetBaudRate:
      if (number < kLowestBaud || number > kHighestBaud) return false;
      settings.baud = number;
      return true;
    case kSetDataSize:
      if (number < 5 || number > 8) return false;
      settings.dataBits = static_cast<int>(number);
      return true;
    case kSetParity:
      if (number == kParityNone)
        settings.parity = Parity::None;
      else if (number == kParityOdd)
        settings.parity = Parity::Odd;
      else if (number == kParityEven)
        settings.parity = Parity::Even;
      else
        return false;
      return true;
    case kSetStopSize:
      // The codes for one and two stop bits equal the counts, so the number is stored as it
      // stands.
      if (number != kStopOne && number != kStopTwo) return false;
      settings.stopBits = static_cast<int>(number);
      return true;
    default:
      return false;
  }
}

std::vector<Setting> SettingCommands(const LineSettings& settings) {
  std::vector<Setting> commands;
  for (const std::uint8_t command : {kSetBaudRate, kSetDataSize, kSetParity, kSetStopSize}) {
    commands.push_back({command, Encode(command, settings)});
  }
  // Flow control is not a field of LineSettings and Encode has no case for it, so the value is
  // given directly.
  commands.push_back({kSetControl, {kNoFlowControl}});
  return commands;
}

std::string NameOf(std::uint8_t command) {
  switch (command) {
    case kSetBaudRate:
      return "SET-BAUDRATE";
    case kSetDataSize:
      return "SET-DATASIZE";
    case kSetParity:
      return "SET-PARITY";
    case kSetStopSize:
      return "SET-STOPSIZE";
    case kSetControl:
      return "SET-CONTROL";
    case kNotifyLineState:
      return "NOTIFY-LINESTATE";
    case kNotifyModemState:
      return "NOTIFY-MODEMSTATE";
    case kSetLineStateMask:
      return "SET-LINESTATE-MASK";
    case kSetModemStateMask:
      return "SET-MODEMSTATE-MASK";
    case kPurgeData:
      return "PURGE-DATA";
    default:
      return "command " + std::to_string(command);
  }
}

std::string Describe(std::uint8_t command, std::span<const std::uint8_t> value) {
  const std::size_t width = command == kSetBaudRate ? 4 : 1;
  // Three bytes for a rate read "a value of 3 bytes", not a misleading number.
  if (value.size() != width) return "a value of " + std::to_string(value.size()) + " bytes";
  const std::uint32_t number = BigEndian(value);
  const std::string digits = std::to_string(number);
  switch (command) {
    case kSetBaudRate:
      return digits + " baud";
    case kSetDataSize:
      return digits + " data bits";
    case kSetParity: {
      // Mark and space are named although Decode refuses them, so a message can say what was
      // answered. The range check below keeps other numbers from indexing past the table.
      static constexpr const char* kNames[] = {"?", "N", "O", "E", "M (mark)", "S (space)"};
      return "parity " + (number >= 1 && number <= 5 ? std::string(kNames[number]) : digits);
    }
    case kSetStopSize:
      return number == kStopOneAndHalf ? "1.5 stop bits"
             : number == kStopOne      ? "1 stop bit"
                                       : digits + " stop bits";
    case kSetControl: {
      static constexpr const char* kFlow[] = {"?", "no", "XON/XOFF", "hardware"};
      if (number >= 1 && number <= 3) return std::string(kFlow[number]) + " flow control";
      return "control value " + digits;
    }
    default:
      return "value " + digits;
  }
}

}  // namespace tolvane::port::comport
