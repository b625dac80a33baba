// The serial line as the settings text describes it ("9600,E,8,1"), and how it becomes a raw
// termios image. Pure functions: the kernel calls live in Termios2.h.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tolvane/platform/Checked.h"

namespace tolvane::posix {

enum class Parity { None, Odd, Even };

struct LineSettings {
  std::uint32_t baud = 9600;
  Parity parity = Parity::None;
  int dataBits = 8;  // 5 to 8
  int stopBits = 1;  // 1 or 2
  bool operator==(const LineSettings&) const = default;
};

// "<rate>,<parity N|O|E>,<data bits 5-8>,<stop bits 1|2>", letters in either case. Anything else
// raises 380 "Invalid property value" with the text and what is wrong with it.
LineSettings ParseLineSettings(const std::string& text);

// The lowest and highest rate accepted; any rate between is set exactly (the kernel's BOTHER).
inline constexpr std::uint32_t kLowestBaud = 50;
inline constexpr std::uint32_t kHighestBaud = 4000000;

// A termios image in the C library's flag values (the kernel's are the same on Linux); speeds
// travel in their own fields and Termios2 stores them with BOTHER.
struct TermiosImage {
  std::uint32_t iflag = 0;
  std::uint32_t oflag = 0;
  std::uint32_t cflag = 0;
  std::uint32_t lflag = 0;
  std::array<std::uint8_t, 32> cc{};
  std::uint32_t ispeed = 0;
  std::uint32_t ospeed = 0;
};

// `current` turned into a raw line with the given format: no echo, no line editing, no flow
// control, receiver on, modem lines ignored; reads return what is there (VMIN 1, VTIME 0 under
// O_NONBLOCK). Breaks and bad characters are marked in-band (PARMRK, see MarkReader); parity is
// checked on input when the line has parity.
TermiosImage RawLine(const LineSettings& settings, TermiosImage current);

// The silence that frames an RTU message: 3.5 characters of 11 bits, 1.75 ms above 19200 baud.
std::chrono::microseconds FrameGap(std::uint32_t baud);

// Undoes PARMRK marking: 0xFF 0xFF is a data byte 0xFF, 0xFF 0x00 0x00 a break, 0xFF 0x00 c a
// character c received with a parity or framing error (c is kept: the reply check will reject
// the frame). A mark split across reads is completed by the next Feed.
class MarkReader {
 public:
  enum class Fault { Break, BadCharacter };
  struct Result {
    ByteBuffer bytes;
    std::vector<Fault> faults;
  };
  Result Feed(const std::uint8_t* data, std::size_t size);
  void Reset() { state_ = State::Data; }

 private:
  enum class State { Data, AfterFF, AfterFF00 };
  State state_ = State::Data;
};

}  // namespace tolvane::posix
