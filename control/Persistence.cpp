// Reading and writing the persisted properties. Neither handler traps: a failure ends it at its
// step and goes back to the container, the steps before it having taken effect.
#include "tolvane/control/Modbus.h"
#include "tolvane/platform/PropertyBag.h"

namespace tolvane {

void Modbus::WriteProperties(PropertyBag& bag) const {
  bag.WriteProperty("BaudRate", mBaudRate);
  bag.WriteProperty("Parity", mParity);
  bag.WriteProperty("DataBit", mDataBit);
  bag.WriteProperty("StopBit", mStopBit);
  bag.WriteProperty("CommPort", mCommPort);
  bag.WriteProperty("CommStatus", mCommStatus);
  bag.WriteProperty("CommError", mCommError);
  bag.WriteProperty("RespondTimeOut", mRespondTimeOut);
}

void Modbus::ReadProperties(PropertyBag& bag) {
  mCommStatus = ToInt16(bag.ReadProperty("CommStatus", 0));
  mCommError = ToInt16(bag.ReadProperty("CommError", 0));
  mBaudRate = ToInt32(bag.ReadProperty("BaudRate", 5));
  // Taken as stored: the setter's clamping does not apply to a stored value.
  mRespondTimeOut = ToInt32(bag.ReadProperty("RespondTimeOut", 500));
  tmrTO_->Interval(mRespondTimeOut);
  mParity = ToInt32(bag.ReadProperty("Parity", 2));
  mDataBit = ToInt32(bag.ReadProperty("DataBit", 1));
  mStopBit = ToInt32(bag.ReadProperty("StopBit", 0));
  MSComm_->Settings(SerialSettingsText(mBaudRate, mParity, mDataBit, mStopBit));
  mCommPort = ToInt32(bag.ReadProperty("CommPort", 1));
  MSComm_->CommPort(ToInt16(mCommPort));
  // No driver timeouts at run time: the port is not open here, and the serial component sets the
  // descriptor's own read behaviour each time it opens the port.
}

}  // namespace tolvane
