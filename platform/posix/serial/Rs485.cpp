/*
 * Builds the driver's settings from zero, so flags not set here are off. One RTS polarity flag is
 * set, on-send unless the spec says Inverted, and the delays are the spec's counts unconverted.
 */
#include "platform/posix/serial/Rs485.h"

namespace tolvane::posix {

serial_rs485 Rs485Settings(const port::PortSpec& spec, const serial_rs485& current) {
  serial_rs485 settings{};
  settings.flags = SER_RS485_ENABLED | (current.flags & SER_RS485_TERMINATE_BUS);
  settings.flags |=
      spec.rs485 == port::Rs485::Inverted ? SER_RS485_RTS_AFTER_SEND : SER_RS485_RTS_ON_SEND;
  settings.delay_rts_before_send = static_cast<__u32>(spec.rtsBefore.count());
  settings.delay_rts_after_send = static_cast<__u32>(spec.rtsAfter.count());
  return settings;
}

}  // namespace tolvane::posix
