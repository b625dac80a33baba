/*
 * Keeps one small state machine per option and side, and writes a reply only when the peer's
 * request changes something or must be declined. Ask moves an entry to Asked, and the peer's
 * answer, taken by Receive, settles it as Yes or Refused.
 */
#include "platform/port/rfc2217/Options.h"

#include "platform/port/rfc2217/Telnet.h"

namespace tolvane::port::telnet {

void Options::Accept(Side side, std::uint8_t option) {
  At(side, option).accepted = true;
}

void Options::Ask(Side side, std::uint8_t option, ByteBuffer& out) {
  Entry& entry = At(side, option);
  entry.accepted = true;
  // A request still open or already agreed is not repeated; one that was refused is sent again.
  if (entry.state == State::Yes || entry.state == State::Asked) return;
  entry.state = State::Asked;
  AppendNegotiation(side == Side::Us ? kWill : kDo, option, out);
}

void Options::Receive(std::uint8_t verb, std::uint8_t option, ByteBuffer& out) {
  // WILL and WONT speak of the peer's side, DO and DONT of ours.
  const bool positive = verb == kWill || verb == kDo;
  const Side side = verb == kWill || verb == kWont ? Side::Him : Side::Us;
  const std::uint8_t yes = side == Side::Us ? kWill : kDo;
  const std::uint8_t no = side == Side::Us ? kWont : kDont;
  Entry& entry = At(side, option);
  if (positive) {
    if (entry.state == State::Yes) return;
    if (entry.state == State::Asked) {
      // This is the reply to our own request, so it gets no answer: after WILL 0, a DO 0 just
      // settles the entry.
      entry.state = State::Yes;
      return;
    }
    if (entry.accepted) {
      entry.state = State::Yes;
      AppendNegotiation(yes, option, out);
    } else {
      AppendNegotiation(no, option, out);
    }
    return;
  }
  if (entry.state == State::Yes) {
    entry.state = State::Refused;
    AppendNegotiation(no, option, out);
  } else if (entry.state == State::Asked) {
    // A refusal of our request needs no answer either, and in states No and Refused a negative
    // verb is ignored.
    entry.state = State::Refused;
  }
}

Options::State Options::Of(Side side, std::uint8_t option) const {
  return (side == Side::Us ? us_ : him_)[option].state;
}

}  // namespace tolvane::port::telnet
