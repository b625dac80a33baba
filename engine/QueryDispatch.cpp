// Every query leaves through SendQuery; DirectSendData is the raw path, bytes sent unchanged.
#include "control/ErrorTrap.h"

namespace tolvane {

bool Modbus::SendQuery(std::uint8_t functionCode, const HostArray<std::uint8_t>& frame) {
  bool sent = false;
  Trap("SendQuery", [&] {
    if (mCommStatus == kStatusWaiting) return;
    // Bytes left from earlier traffic must not be taken for the reply.
    MSComm_->Input();
    // A frame with no elements has no count.
    if (frame.empty()) RaiseSubscriptOutOfRange();
    const std::int16_t n = ToInt16(static_cast<long long>(frame.UpperBound()) + 1);
    // Copied from index 0. The copy is complete before it replaces the stored query, so a frame
    // that lacks an element leaves the previous query intact for a resend.
    ByteBuffer copy = SizedBuffer<std::uint8_t>(n - 1);
    for (std::int16_t i = 0; i < n; ++i) copy[static_cast<std::size_t>(i)] = frame(i);
    mLastQuery = std::move(copy);
    MSComm_->Output(frame.Values());
    tmrTO_->Enabled(true);
    mPendingFunction = functionCode;
    // Read whole unless the request method asks for steps (ExpectReply).
    mReplyInSteps = false;
    mReplySoFar.clear();
    SetStatus(kStatusWaiting, 0);
    sent = true;
  });
  return sent;
}

std::int32_t Modbus::DirectSendData(const HostArray<std::uint8_t>& OutputData) {
  std::int32_t transaction = 0;
  Trap("DirectSendData", [&] {
    if (IsOutstanding(mCommStatus)) return;
    if (!SendQuery(0, OutputData)) return;
    transaction = NextTransactionID();
    // The reply is delivered as it comes, from its first byte on.
    MSComm_->RThreshold(1);
  });
  return transaction;
}

}  // namespace tolvane
