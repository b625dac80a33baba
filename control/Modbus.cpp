// Creation, destruction, the properties and the status pair of the control.
#include "tolvane/control/Modbus.h"

#include <stdexcept>

namespace tolvane {

// The port settings wait in the members until OpenPort or ReadProperties passes them to the serial
// component.
Modbus::Modbus(std::unique_ptr<SerialComponent> MSComm, std::unique_ptr<Timer> tmrTO,
               Container& container, Desktop& desktop)
    : mBaudRate(static_cast<std::int32_t>(EnumBaudRate::BPS___9600)),
      mParity(static_cast<std::int32_t>(EnumParity::Even)),
      mDataBit(static_cast<std::int32_t>(EnumDataBit::DataBit_7)),
      mStopBit(static_cast<std::int32_t>(EnumStopBit::StopBit_1)),
      mCommPort(1),
      mRespondTimeOut(500),
      MSComm_(std::move(MSComm)),
      tmrTO_(std::move(tmrTO)),
      container_(container),
      desktop_(desktop) {
  // Checked before the first use below; the destructor also relies on MSComm_ being set.
  if (!MSComm_ || !tmrTO_) {
    throw std::invalid_argument("Modbus needs a serial component and a timer");
  }
  MSComm_->InputMode(1);
  // The clock stays stopped until SendQuery starts it for a reply.
  tmrTO_->Enabled(false);
  // Both handlers capture this, so the control must stay at one address while either object can
  // still call.
  MSComm_->OnComm([this] { OnComm(); });
  tmrTO_->OnTimer([this] { OnTimer(); });
}

Modbus::~Modbus() {
  // A destructor cannot report: a port that refuses to close is left to the component's own
  // destruction, which releases it.
  try {
    if (MSComm_->PortOpen()) MSComm_->PortOpen(false);
  } catch (...) {
  }
}

// Keeps the timeout in whole hundreds from 100 to 65500: 99 becomes 100, 250 becomes 200, 70000
// becomes 65500.
void Modbus::RespondTimeOut(std::int32_t value) {
  if (value < 100) {
    mRespondTimeOut = 100;
  } else if (value < 65535) {
    // Integer division drops the remainder, so 65534 gives 65500, the same as the upper limit
    // below.
    mRespondTimeOut = value / 100 * 100;
  } else {
    mRespondTimeOut = 65500;
  }
  Changed(PropertyId::RespondTimeOut);
  tmrTO_->Interval(mRespondTimeOut);
}

// Like the four setters after it, this only stores the value: an open port keeps its settings
// until it is closed and opened again.
void Modbus::CommPort(EnumCommPort value) {
  mCommPort = static_cast<std::int32_t>(value);
  Changed(PropertyId::CommPort);
}

void Modbus::BaudRate(EnumBaudRate value) {
  mBaudRate = static_cast<std::int32_t>(value);
  Changed(PropertyId::BaudRate);
}

void Modbus::Parity(EnumParity value) {
  mParity = static_cast<std::int32_t>(value);
  Changed(PropertyId::Parity);
}

void Modbus::DataBit(EnumDataBit value) {
  mDataBit = static_cast<std::int32_t>(value);
  Changed(PropertyId::DataBit);
}

void Modbus::StopBit(EnumStopBit value) {
  mStopBit = static_cast<std::int32_t>(value);
  Changed(PropertyId::StopBit);
}

// The name comes from the same Facts row that supplies the key for saving the property.
void Modbus::Changed(PropertyId property) {
  container_.PropertyChanged(Facts(property).name);
}

void Modbus::SetStatus(std::int16_t status, std::int16_t error) {
  mCommStatus = status;
  mCommError = error;
}

// Called only once SendQuery has succeeded, so a refused query uses up no number.
std::int32_t Modbus::NextTransactionID() {
  // Numbers run 1 to kLastTransactionID and start again at 1; 0 means "refused".
  if (mTransactionID < 0 || mTransactionID >= kLastTransactionID) {
    mTransactionID = 1;
  } else {
    ++mTransactionID;
  }
  return mTransactionID;
}

}  // namespace tolvane
