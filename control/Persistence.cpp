// Reading and writing the persisted properties, under the keys and with the defaults of the
// member list. Neither handler traps: a failure ends it at its step and goes back to the
// container, the steps before it having taken effect.
#include "tolvane/control/Modbus.h"
#include "tolvane/platform/PropertyBag.h"

namespace tolvane {

namespace {

// The stored value of a property, or its reading default, converted to the member's type.
template <typename Member>
void Read(PropertyBag& bag, PropertyId property, Member& member) {
  const PropertyFacts& facts = Facts(property);
  member = Narrow<Member>(bag.ReadProperty(facts.name, facts.readDefault));
}

}  // namespace

void Modbus::WriteProperties(PropertyBag& bag) const {
  for (const PropertyId property : kSavedOrder) {
    std::int64_t value = 0;
    switch (property) {
#define TOLVANE_SAVED_VALUE(name, ...)               \
  case PropertyId::name:                             \
    value = static_cast<std::int64_t>(this->name()); \
    break;
      TOLVANE_MODBUS_PROPERTIES(TOLVANE_SAVED_VALUE)
#undef TOLVANE_SAVED_VALUE
    }
    bag.WriteProperty(Facts(property).name, value);
  }
}

void Modbus::ReadProperties(PropertyBag& bag) {
  Read(bag, PropertyId::CommStatus, mCommStatus);
  Read(bag, PropertyId::CommError, mCommError);
  Read(bag, PropertyId::BaudRate, mBaudRate);
  // Taken as stored: the setter's clamping does not apply to a stored value.
  Read(bag, PropertyId::RespondTimeOut, mRespondTimeOut);
  tmrTO_->Interval(mRespondTimeOut);
  Read(bag, PropertyId::Parity, mParity);
  Read(bag, PropertyId::DataBit, mDataBit);
  Read(bag, PropertyId::StopBit, mStopBit);
  MSComm_->Settings(SerialSettingsText(mBaudRate, mParity, mDataBit, mStopBit));
  Read(bag, PropertyId::CommPort, mCommPort);
  MSComm_->CommPort(ToInt16(mCommPort));
  // No driver timeouts at run time: the port is not open here, and the serial component sets the
  // descriptor's own read behaviour each time it opens the port.
}

}  // namespace tolvane
