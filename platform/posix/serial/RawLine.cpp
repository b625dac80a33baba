/*
 * Turns a line's current image into a raw one by clearing the named flags and then setting the
 * wanted ones. Flags not named here, and control characters other than VMIN and VTIME, pass
 * through from the current image.
 */
#include "platform/posix/serial/RawLine.h"

#include <termios.h>

namespace tolvane::posix {

TermiosImage RawLine(const port::LineSettings& settings, TermiosImage t) {
  using port::Parity;
  t.iflag &=
      ~static_cast<std::uint32_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                  IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL | IUCLC);
  // PARMRK without IGNBRK/BRKINT/IGNPAR: breaks and bad characters arrive marked in the data.
  t.iflag |= PARMRK;
  if (settings.parity != Parity::None) t.iflag |= INPCK;
  t.oflag &= ~static_cast<std::uint32_t>(OPOST);
  t.lflag &= ~static_cast<std::uint32_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN |
                                         NOFLSH | TOSTOP);
  // CSIZE is a field, not a flag: CS7 set over an old CS8 would still read as CS8. With HUPCL off,
  // the last close leaves the modem lines alone.
  t.cflag &= ~static_cast<std::uint32_t>(CBAUD | CBAUDEX | CIBAUD | CSIZE | CSTOPB | PARENB |
                                         PARODD | CMSPAR | CRTSCTS | HUPCL);
  t.cflag |= CREAD | CLOCAL;
  static constexpr std::uint32_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Indexes the table unchecked, so dataBits must already be 5 to 8: 8 gives index 3, CS8.
  t.cflag |= kSizes[settings.dataBits - 5];
  if (settings.stopBits == 2) t.cflag |= CSTOPB;
  if (settings.parity != Parity::None) t.cflag |= PARENB;
  if (settings.parity == Parity::Odd) t.cflag |= PARODD;
  t.cc[VMIN] = 1;
  t.cc[VTIME] = 0;
  t.ispeed = settings.baud;
  t.ospeed = settings.baud;
  return t;
}

}  // namespace tolvane::posix
