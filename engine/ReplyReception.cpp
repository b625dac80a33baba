// Everything the serial line reports arrives here: received bytes, line events and line errors.
#include <algorithm>

#include "control/ErrorTrap.h"

namespace tolvane {

namespace {

// The most bytes one raw delivery can count in its signed 16-bit InputByteCount.
constexpr std::size_t kMaxDelivery = 32767;

}  // namespace

void Modbus::OnComm() {
  const auto handle = [this] {
    if (mReplyInSteps && mCommStatus != kStatusTimedOut &&
        MSComm_->CommEvent() == kCommEventReceive) {
      ByteBuffer frame;
      // Until the reply is whole the clock runs on from the request, untouched.
      if (!TakeReplyStep(frame)) return;
      tmrTO_->Enabled(false);
      DecodeReply(frame);
      return;
    }
    const bool clockWasRunning = tmrTO_->Enabled();
    tmrTO_->Enabled(false);
    if (mCommStatus == kStatusTimedOut) {
      // The query has been reported as unanswered: whatever comes now is late.
      MSComm_->Input();
      return;
    }
    const std::int16_t code = MSComm_->CommEvent();
    if (code == kCommEventReceive) {
      ByteBuffer received = MSComm_->Input();
      if (mPendingFunction != 0) {
        DecodeReply(received);
        return;
      }
      if (received.empty()) {
        // A notice whose bytes an earlier read already took (the buffer is emptied before each
        // query) is no reply: the query stays outstanding on its clock.
        if (clockWasRunning) tmrTO_->Enabled(true);
        return;
      }
      DeliverRaw(received);
      return;
    }
    if (code < kStatusLineError) {
      if (events_) events_->CommPortEventError(mTransactionID, code, 0);
      SetStatus(code, 0);
    } else {
      if (events_) events_->CommPortEventError(mTransactionID, kStatusLineError, code);
      SetStatus(kStatusLineError, code);
    }
  };
  bool handled = false;
  Trap("OnComm", [&] {
    handle();
    handled = true;
  });
  if (handled || !IsOutstanding(mCommStatus)) return;
  // A failure (a frame too short to split, a resend the line refused) left the query outstanding
  // with its clock stopped. Restarted, the clock ends it with its timeout event instead of every
  // later request being refused until the port is reset.
  Trap("OnComm", [this] { tmrTO_->Enabled(true); });
}

void Modbus::DeliverRaw(const ByteBuffer& received) {
  // More than one count can hold is delivered in pieces rather than lost. The status is stored
  // once, after the last piece: until then the batch's query is still the one outstanding.
  for (std::size_t start = 0; start < received.size(); start += kMaxDelivery) {
    const std::size_t length = std::min(kMaxDelivery, received.size() - start);
    const auto first = received.begin() + static_cast<std::ptrdiff_t>(start);
    const ByteBuffer piece(first, first + static_cast<std::ptrdiff_t>(length));
    if (events_) {
      events_->DirectSendDataRespond(mTransactionID, kStatusGoodReply, 0, piece,
                                     static_cast<std::int16_t>(length));
    }
  }
  SetStatus(kStatusReady, 0);
}

}  // namespace tolvane
