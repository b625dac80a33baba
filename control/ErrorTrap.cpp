#include "control/ErrorTrap.h"

#include <string>

namespace tolvane {

void Modbus::ShowFailure(std::string_view routine, int number, std::string_view description) {
  const std::string title = std::to_string(number) + " @ " + std::string(routine);
  desktop_.MsgBox(kMsgBoxExclamation, title, description);
}

}  // namespace tolvane
