/*
 * Covers a line's settings from text to terminal flags, and the reading of what such a line
 * delivers. ParseLineSettings checks the text and throws on the first fault it finds; RawLine
 * turns the result into a raw-mode image. That image turns on PARMRK, and MarkReader undoes the
 * marking, so the two must change together. FrameGap derives a silence time from the rate alone.
 */
#include "tolvane/platform/posix/LineSettings.h"

#include <termios.h>

#include <charconv>
#include <string_view>

#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::posix {

namespace {

// Never returns, so the code after a failed check can rely on the condition it tested.
[[noreturn]] void Refuse(const std::string& text, const std::string& why) {
  throw RuntimeFailure(kInvalidPropertyValue,
                       "Invalid property value: settings \"" + text + "\": " + why);
}

// The parts are views into the caller's text and must not outlive it. There is one part more than
// there are commas: "9600,N,8," gives four, the last one empty.
std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

bool ParseNumber(std::string_view part, std::uint32_t& value) {
  if (part.empty()) return false;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The whole part must be digits: "8 " and "+8" fail, as does a number too large for 32 bits.
  return error == std::errc() && end == part.data() + part.size();
}

}  // namespace

LineSettings ParseLineSettings(const std::string& text) {
  const auto parts = SplitCommas(text);
  // The count is checked before anything else, since the code below indexes four parts.
  // "9600,E,7,2" passes and gives 9600 baud, even parity, 7 data bits and 2 stop bits.
  if (parts.size() != 4) Refuse(text, "expected rate,parity,data bits,stop bits");
  static constexpr const char* kNames[] = {"rate", "parity", "data bits", "stop bits"};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) Refuse(text, std::string(kNames[i]) + " is empty");
  }

  LineSettings line;
  if (!ParseNumber(parts[0], line.baud) || line.baud < kLowestBaud || line.baud > kHighestBaud) {
    Refuse(text, "rate must be a whole number from " + std::to_string(kLowestBaud) + " to " +
                     std::to_string(kHighestBaud));
  }

  const std::string_view parity = parts[1];
  if (parity == "N" || parity == "n") {
    line.parity = Parity::None;
  } else if (parity == "O" || parity == "o") {
    line.parity = Parity::Odd;
  } else if (parity == "E" || parity == "e") {
    line.parity = Parity::Even;
  } else {
    Refuse(text, "parity must be N, O or E");
  }

  std::uint32_t number = 0;
  // The parse comes first in the condition, because a failed one leaves `number` without a value
  // to judge.
  if (!ParseNumber(parts[2], number) || number < 5 || number > 8) {
    Refuse(text, "data bits must be 5, 6, 7 or 8");
  }
  line.dataBits = static_cast<int>(number);
  if (!ParseNumber(parts[3], number) || (number != 1 && number != 2)) {
    Refuse(text, "stop bits must be 1 or 2");
  }
  line.stopBits = static_cast<int>(number);
  return line;
}

TermiosImage RawLine(const LineSettings& settings, TermiosImage t) {
  // The image handed in may carry flags from earlier use of the device, so each group is cleared
  // before the wanted flags are set. ISTRIP must stay off: with it the kernel would not double a
  // real 0xFF, and MarkReader counts on that.
  t.iflag &=
      ~static_cast<std::uint32_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                  IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL | IUCLC);
  // PARMRK without IGNBRK/BRKINT/IGNPAR: breaks and bad characters arrive marked in the data.
  t.iflag |= PARMRK;
  // Without INPCK the driver does not check the parity of input, so parity errors would not be
  // marked.
  if (settings.parity != Parity::None) t.iflag |= INPCK;
  t.oflag &= ~static_cast<std::uint32_t>(OPOST);
  t.lflag &= ~static_cast<std::uint32_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN |
                                         NOFLSH | TOSTOP);
  t.cflag &= ~static_cast<std::uint32_t>(CBAUD | CBAUDEX | CIBAUD | CSIZE | CSTOPB | PARENB |
                                         PARODD | CMSPAR | CRTSCTS | HUPCL);
  t.cflag |= CREAD | CLOCAL;
  static constexpr std::uint32_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Needs dataBits from 5 to 8, as ParseLineSettings ensures; 7 picks index 2, CS7.
  t.cflag |= kSizes[settings.dataBits - 5];
  if (settings.stopBits == 2) t.cflag |= CSTOPB;
  if (settings.parity != Parity::None) t.cflag |= PARENB;
  // PARODD only chooses the kind of parity; PARENB above turns it on, and alone it means even.
  if (settings.parity == Parity::Odd) t.cflag |= PARODD;
  // A blocking read would return as soon as one byte is there, with no timer holding bytes back.
  t.cc[VMIN] = 1;
  t.cc[VTIME] = 0;
  t.ispeed = settings.baud;
  t.ospeed = settings.baud;
  return t;
}

std::chrono::microseconds FrameGap(std::uint32_t baud) {
  if (baud > 19200) return std::chrono::microseconds(1750);
  // 3.5 characters of 11 bits, rounded up.
  const std::uint64_t bits = 385;  // tenths of a bit: 3.5 * 11 * 10
  // Adding baud - 1 before dividing rounds up: 9600 gives 38509599 / 9600, so 4011 microseconds,
  // where the exact time is about 4010.4. The rate must not be 0.
  return std::chrono::microseconds((bits * 100000 + baud - 1) / baud);
}

// The state outlives the call, so a mark split between two reads is still recognised. For example,
// 41 FF 00 at the end of one read and 42 at the start of the next give the bytes 41 and 42 and one
// BadCharacter.
MarkReader::Result MarkReader::Feed(const std::uint8_t* data, std::size_t size) {
  Result result;
  result.bytes.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = data[i];
    switch (state_) {
      case State::Data:
        if (byte == 0xFF) {
          state_ = State::AfterFF;
        } else {
          result.bytes.push_back(byte);
        }
        break;
      case State::AfterFF:
        if (byte == 0x00) {
          state_ = State::AfterFF00;
        } else {
          // 0xFF 0xFF is a real 0xFF; anything else cannot come from the kernel, so keep both.
          result.bytes.push_back(0xFF);
          if (byte != 0xFF) result.bytes.push_back(byte);
          state_ = State::Data;
        }
        break;
      case State::AfterFF00:
        if (byte == 0x00) {
          // A break carries no character, so FF 00 00 adds a fault and no byte.
          result.faults.push_back(Fault::Break);
        } else {
          result.faults.push_back(Fault::BadCharacter);
          // The bad character is kept in the data, so the number of bytes received stays right.
          result.bytes.push_back(byte);
        }
        state_ = State::Data;
        break;
    }
  }
  return result;
}

}  // namespace tolvane::posix
