/*
 * Moves line settings between TermiosImage and the kernel's termios2, and asks the driver for low
 * latency and error counts. The rate travels in the speed fields alone: both directions strip the
 * baud bits from cflag, and writing puts BOTHER in their place. A failed read or write is reported
 * to the caller, while a low-latency request fails silently.
 */
#include "platform/posix/serial/Termios2.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <algorithm>

namespace tolvane::posix {

bool ReadTermios(int fd, TermiosImage& image, Syscalls& calls) {
  termios2 t{};
  if (calls.Ioctl(fd, TCGETS2, &t) < 0) return false;
  image.iflag = t.c_iflag;
  image.oflag = t.c_oflag;
  image.cflag = t.c_cflag & ~static_cast<std::uint32_t>(CBAUD | (CBAUD << IBSHIFT));
  image.lflag = t.c_lflag;
  // The kernel's array may be shorter than the image's; the fill leaves no stale bytes in the
  // tail.
  image.cc.fill(0);
  std::copy_n(t.c_cc, std::min<std::size_t>(NCCS, image.cc.size()), image.cc.begin());
  image.ispeed = t.c_ispeed;
  image.ospeed = t.c_ospeed;
  return true;
}

bool WriteTermios(int fd, const TermiosImage& image, Syscalls& calls) {
  termios2 t{};
  // Starting from the current settings keeps what the image does not carry, such as the line
  // discipline in c_line.
  if (calls.Ioctl(fd, TCGETS2, &t) < 0) return false;
  t.c_iflag = image.iflag;
  t.c_oflag = image.oflag;
  t.c_cflag = image.cflag & ~static_cast<std::uint32_t>(CBAUD | (CBAUD << IBSHIFT));
  // Set in both the output and the input position, so that c_ospeed and c_ispeed are each taken as
  // plain numbers.
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_lflag = image.lflag;
  std::copy_n(image.cc.begin(), std::min<std::size_t>(NCCS, image.cc.size()), t.c_cc);
  t.c_ispeed = image.ispeed;
  t.c_ospeed = image.ospeed;
  return calls.Ioctl(fd, TCSETS2, &t) == 0;
}

void RequestLowLatency(int fd, Syscalls& calls) {
  serial_struct serial{};
  if (calls.Ioctl(fd, TIOCGSERIAL, &serial) < 0) return;
  serial.flags |= ASYNC_LOW_LATENCY;
  calls.Ioctl(fd, TIOCSSERIAL, &serial);  // refused by some drivers; the line works either way
}

std::optional<LineCounters> ReadLineCounters(int fd, Syscalls& calls) {
  serial_icounter_struct counters{};
  if (calls.Ioctl(fd, TIOCGICOUNT, &counters) < 0) return std::nullopt;
  // The kernel's counts are signed; converted directly, -1 would become an enormous total, so
  // negatives count as 0.
  auto count = [](int value) { return static_cast<std::uint64_t>(value < 0 ? 0 : value); };
  return LineCounters{count(counters.frame), count(counters.parity),
                      count(counters.overrun) + count(counters.buf_overrun), count(counters.brk)};
}

}  // namespace tolvane::posix
