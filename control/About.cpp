// About traps nothing: a dialog that cannot be created or shown is the failure of the call.
#include "about/frmAbout.h"
#include "tolvane/control/Modbus.h"

namespace tolvane {

void Modbus::About() {
  about::frmAbout::Obtain(desktop_).Show();
}

}  // namespace tolvane
