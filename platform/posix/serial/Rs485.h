// The driver's RS-485 mode as a port spec asks for it (TIOCSRS485): RTS switches the transmitter,
// on while sending (or, inverted, off while sending). A pure function; the calls are the device
// source's.
#pragma once

#include <linux/serial.h>

#include "tolvane/platform/port/PortSpec.h"

namespace tolvane::posix {

// The settings to give the driver for `spec` (rs485 not Off). Of `current`, only the bus
// termination is kept, which belongs to the board; the receiver is off while sending, or the
// master would read its own query back.
serial_rs485 Rs485Settings(const port::PortSpec& spec, const serial_rs485& current);

}  // namespace tolvane::posix
