// The reply clock expiring: a query still outstanding ends with status 2010.
#include "control/ErrorTrap.h"
#include "engine/FunctionEvents.h"
#include "tolvane/codec/modModbus.h"
#include "tolvane/control/Modbus.h"

namespace tolvane {

void Modbus::OnTimer() {
  Trap("Timer", [&] {
    // One expiry per start: the clock is a one-shot.
    tmrTO_->Enabled(false);
    if (!IsOutstanding(mCommStatus)) return;
    // Stored first, so a handler reads 2010 and may send its next query from inside the event.
    SetStatus(kStatusTimedOut, 0);
    RaiseFunctionEvent(events_, mPendingFunction, mTransactionID, mCommStatus, mCommError,
                       EventData{CoilArray{}, RegisterArray{}, 0});
  });
}

}  // namespace tolvane
