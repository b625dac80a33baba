// The kernel's own line calls (termios2 with any rate, low latency, error counters), made through
// the system-call seam. They sit in one translation unit because the kernel's termios headers
// clash with the C library's.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/posix/serial/RawLine.h"
#include "platform/posix/Syscalls.h"

namespace tolvane::posix {

// Each returns false and leaves errno set when the call fails.
bool ReadTermios(int fd, TermiosImage& image, Syscalls& calls = RealSyscalls());
// Stores the image with its speeds as exact rates (BOTHER).
bool WriteTermios(int fd, const TermiosImage& image, Syscalls& calls = RealSyscalls());

// Asks the driver to hand over received bytes at once; drivers that cannot are left as they are.
void RequestLowLatency(int fd, Syscalls& calls = RealSyscalls());

// The driver's error counters; nothing when the driver keeps none (a pty, most USB adapters).
struct LineCounters {
  std::uint64_t frame = 0;
  std::uint64_t parity = 0;
  std::uint64_t overrun = 0;  // the UART's and the driver's buffer overruns together
  std::uint64_t breaks = 0;
};
std::optional<LineCounters> ReadLineCounters(int fd, Syscalls& calls = RealSyscalls());

}  // namespace tolvane::posix
