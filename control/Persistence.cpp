// Placeholder until persistence lands.
#include "control/Modbus.h"

namespace tolvane {

void Modbus::ReadProperties(PropertyBag&) {}
void Modbus::WriteProperties(PropertyBag&) const {}

}  // namespace tolvane
