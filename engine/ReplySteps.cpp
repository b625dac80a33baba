// Reading a reply in steps (Modbus::ExceptionRepliesEndQueries): each step's length follows from
// what has arrived, never from timing, so an adapter that delivers in bursts changes nothing.
#include "tolvane/codec/modModbus.h"
#include "tolvane/control/Modbus.h"

namespace tolvane {

namespace {

// Address and function code: enough to tell an exception from a normal reply.
constexpr std::int16_t kReplyHead = 2;
// Address, function code + 0x80, exception code, CRC.
constexpr std::int16_t kExceptionReplyLength = 5;
constexpr std::uint8_t kExceptionBit = 0x80;

}  // namespace

void Modbus::ExpectReply(std::int16_t normalLength) {
  // A normal reply shorter than an exception comes from a count no slave honours; it is waited
  // for whole, as without steps.
  const bool steps = mExceptionRepliesEndQueries && normalLength >= kExceptionReplyLength;
  MSComm_->RThreshold(steps ? kReplyHead : normalLength);
  mReplyInSteps = steps;
  mNormalReplyLength = normalLength;
  mReplySoFar.clear();
}

bool Modbus::TakeReplyStep(ByteBuffer& frame) {
  const ByteBuffer received = MSComm_->Input();
  mReplySoFar.insert(mReplySoFar.end(), received.begin(), received.end());
  std::size_t whole = kReplyHead;
  if (mReplySoFar.size() >= kReplyHead) {
    whole = (mReplySoFar[1] & kExceptionBit) != 0 ? kExceptionReplyLength : mNormalReplyLength;
  }
  if (mReplySoFar.size() < whole) {
    MSComm_->RThreshold(static_cast<std::int16_t>(whole - mReplySoFar.size()));
    return false;
  }
  frame = std::move(mReplySoFar);
  mReplySoFar.clear();
  // A resend's reply, or a late copy of this one, is read the same way.
  MSComm_->RThreshold(kReplyHead);
  return true;
}

}  // namespace tolvane
