// Test-only access to the control's private state and handlers.
#pragma once

#include <array>
#include <cstdint>

#include "tolvane/control/Modbus.h"

namespace tolvane {

// Forwards to the private fields and handlers of the Modbus it is given, which must name this
// class a friend. It keeps no state of its own: seeds and calls act on the control itself, and the
// getters show its values at that moment.
class ModbusTestPeer {
 public:
  explicit ModbusTestPeer(Modbus& control) : control_(control) {}

  std::int32_t TransactionID() const { return control_.mTransactionID; }
  void SeedTransactionID(std::int32_t id) { control_.mTransactionID = id; }
  std::uint8_t PendingFunction() const { return control_.mPendingFunction; }
  const ByteBuffer& LastQuery() const { return control_.mLastQuery; }
  // A mutable reference into the control, so a test can preset a count or pass one slot on to
  // ResendQuery, which takes its counter by reference.
  std::array<std::uint8_t, kResendSlots>& ResendCounts() { return control_.mResendCounts; }
  std::int16_t CoilCount() const { return control_.mCoilCount; }
  std::int16_t InputCount() const { return control_.mInputCount; }
  std::int16_t HoldingCount() const { return control_.mHoldingCount; }
  std::int16_t InputRegCount() const { return control_.mInputRegCount; }

  void SetStatus(std::int16_t status, std::int16_t error) { control_.SetStatus(status, error); }
  std::int32_t NextTransactionID() { return control_.NextTransactionID(); }
  bool SendQuery(std::uint8_t functionCode, const HostArray<std::uint8_t>& frame) {
    return control_.SendQuery(functionCode, frame);
  }
  bool ResendQuery(std::uint8_t& counter) { return control_.ResendQuery(counter); }
  void DecodeReply(const ByteBuffer& frame) { control_.DecodeReply(frame); }

 private:
  // Held by reference, so the control must outlive this object.
  Modbus& control_;
};

}  // namespace tolvane
