/*
 * Passes a trapped failure's number, routine and description to the desktop to show.
 */
#include "control/ErrorTrap.h"

namespace tolvane {

void Modbus::ShowFailure(std::string_view routine, int number, std::string_view description) {
  desktop_.ShowFailure({number, routine, description});
}

}  // namespace tolvane
