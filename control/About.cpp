// Placeholder until the About dialog lands.
#include "control/Modbus.h"

namespace tolvane {

void Modbus::About() {}

}  // namespace tolvane
