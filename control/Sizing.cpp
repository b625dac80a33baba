// The control always takes the size of its logo, whatever size the container asks for.
#include "tolvane/control/Modbus.h"

namespace tolvane {

void Modbus::Resize() {
  imgLogo.left = 0;
  imgLogo.top = 0;
  container_.Height(imgLogo.Height());
  container_.Width(imgLogo.Width());
}

}  // namespace tolvane
