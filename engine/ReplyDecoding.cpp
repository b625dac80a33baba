// Placeholder until reply decoding lands.
#include "control/Modbus.h"

namespace tolvane {

void Modbus::DecodeReply(const ByteBuffer&) {}
bool Modbus::ResendQuery(std::uint8_t&) { return true; }

}  // namespace tolvane
