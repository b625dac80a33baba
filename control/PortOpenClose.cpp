// Opening and closing the port. The configuration reaches the serial component only here, when
// the port is found closed.
#include "control/ErrorTrap.h"

namespace tolvane {

void Modbus::OpenPort() {
  Trap("OpenPort", [this] {
    if (!MSComm_->PortOpen()) {
      MSComm_->Settings(SerialSettingsText(mBaudRate, mParity, mDataBit, mStopBit));
      MSComm_->CommPort(ToInt16(mCommPort));
      MSComm_->PortOpen(true);
      // What was read of a reply before the port closed belongs to no reply on this opening.
      mReplySoFar.clear();
    }
    SetStatus(kStatusReady, 0);
  });
}

void Modbus::ClosePort() {
  Trap("ClosePort", [this] {
    if (MSComm_->PortOpen()) MSComm_->PortOpen(false);
    mReplySoFar.clear();
    SetStatus(kStatusReady, 0);
  });
}

}  // namespace tolvane
