// Placeholder until sizing lands.
#include "control/Modbus.h"

namespace tolvane {

void Modbus::Resize() {}

}  // namespace tolvane
