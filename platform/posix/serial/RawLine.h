// How the line settings become a raw termios image. Pure functions: the kernel calls live in
// Termios2.h.
#pragma once

#include <array>
#include <cstdint>

#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::posix {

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
TermiosImage RawLine(const port::LineSettings& settings, TermiosImage current);

}  // namespace tolvane::posix
