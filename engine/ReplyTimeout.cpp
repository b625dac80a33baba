// Placeholder until the reply timeout lands.
#include "control/Modbus.h"

namespace tolvane {

void Modbus::OnTimer() {}

}  // namespace tolvane
