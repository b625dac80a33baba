// Decoding a Modbus reply by its own function code, and resending the query after a damaged one.
#include <cstddef>
#include <optional>

#include "engine/FunctionEvents.h"
#include "tolvane/codec/FunctionCodes.h"
#include "tolvane/codec/modModbus.h"
#include "tolvane/control/Modbus.h"

namespace tolvane {

namespace {

// A damaged reply is answered by at most this many resends; the next one gives up.
constexpr std::uint8_t kResendLimit = 5;

constexpr std::uint8_t kFirstException = 128;

}  // namespace

void Modbus::DecodeReply(const ByteBuffer& frame) {
  bool crcValid = false;
  std::uint8_t slaveAddress = 0;
  std::uint8_t functionCode = 0;
  ByteBuffer payload;
  std::int16_t payloadLength = 0;
  SplitReply(frame, crcValid, slaveAddress, functionCode, payload, payloadLength);

  if (functionCode >= kFirstException) {
    if (!mReplyInSteps) {
      // The slave answered: the transaction is over, although no event says so.
      SetStatus(kStatusReady, 0);
      return;
    }
    if (crcValid) {
      // An answer all the same: the query's resends are over, as after a good reply.
      if (const auto slot = ResendSlot(mPendingFunction)) mResendCounts[*slot] = 0;
      if (events_) {
        events_->ExceptionReply(mTransactionID,
                                static_cast<std::uint8_t>(functionCode - kFirstException),
                                payload.at(0));
      }
      SetStatus(kStatusReady, 0);
      return;
    }
    // Nothing of a damaged exception can be trusted: it is a damaged reply to the query.
    functionCode = mPendingFunction;
  }

  std::optional<std::size_t> slot = ResendSlot(functionCode);
  if (!slot) {
    // A code we never ask for. With a bad CRC its function byte cannot be trusted either, so it
    // counts as a damaged reply to the query outstanding. With a good CRC it is somebody else's
    // frame: the clock starts again so that the timeout still ends the query.
    slot = ResendSlot(mPendingFunction);
    if (crcValid || !slot) {
      if (IsOutstanding(mCommStatus)) tmrTO_->Enabled(true);
      return;
    }
    functionCode = mPendingFunction;
  }
  std::uint8_t& counter = mResendCounts[*slot];

  const ReplyData carried = SentFunctionCode(functionCode)->reply;
  CoilArray coils;
  RegisterArray registers;
  std::int16_t count = 0;
  if (carried == ReplyData::kCoils) {
    count = functionCode == 1 ? mCoilCount : mInputCount;
    // The data bytes follow the byte-count byte; fewer than the count needs read as off.
    if (crcValid) UnpackBits(payload, 1, count, coils);
  } else if (carried == ReplyData::kRegisters) {
    count = functionCode == 3 ? mHoldingCount : mInputRegCount;
    // Sized before the CRC is looked at: a give-up reports these zeros too.
    const std::int16_t lastIndex = ToInt16(count - 1);
    registers = SizedBuffer<std::int16_t>(lastIndex);
    if (crcValid) {
      for (long i = 0; i < count; ++i) {
        JoinBytes(At(payload, 2 * i + 1), At(payload, 2 * i + 2), registers[i]);
      }
    }
  }

  if (crcValid) {
    RaiseFunctionEvent(events_, functionCode, mTransactionID, kStatusGoodReply, 0,
                       EventData{coils, registers, count});
    counter = 0;
    SetStatus(kStatusReady, 0);
    return;
  }

  SetStatus(kStatusResent, 0);
  if (!ResendQuery(counter)) return;
  // The give-up carries no coils at all, but the register reads' zeros; the count is 0 for both.
  RaiseFunctionEvent(events_, functionCode, mTransactionID, kStatusGaveUp, 0,
                     EventData{CoilArray{}, registers, 0});
  SetStatus(kStatusGaveUp, 0);
}

bool Modbus::ResendQuery(std::uint8_t& Counter) {
  if (Counter >= kResendLimit) {
    Counter = 0;
    return true;
  }
  MSComm_->Output(mLastQuery);
  ++Counter;
  // The reply clock stopped when the damaged reply arrived; the resend gets the full timeout.
  tmrTO_->Enabled(true);
  return false;
}

}  // namespace tolvane
