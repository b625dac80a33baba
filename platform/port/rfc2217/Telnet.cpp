/*
 * Writes Telnet sequences and reads them back. The Reader moves one state per byte and keeps its
 * state, the half-built command and the overlong mark between calls, so a sequence may end in a
 * later Feed. Negotiations complete on their option byte, subnegotiations on IAC SE.
 */
#include "platform/port/rfc2217/Telnet.h"

namespace tolvane::port::telnet {

void AppendEscaped(std::span<const std::uint8_t> data, ByteBuffer& out) {
  for (const std::uint8_t byte : data) {
    out.push_back(byte);
    // Without the second byte the peer would take a 0xFF in the data as the start of a command.
    if (byte == kIac) out.push_back(kIac);
  }
}

void AppendNegotiation(std::uint8_t verb, std::uint8_t option, ByteBuffer& out) {
  out.insert(out.end(), {kIac, verb, option});
}

void AppendSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload,
                          ByteBuffer& out) {
  out.insert(out.end(), {kIac, kSb});
  AppendEscaped(std::span(&option, 1), out);
  AppendEscaped(payload, out);
  out.insert(out.end(), {kIac, kSe});
}

void Reader::Reset() {
  state_ = State::Data;
  pending_ = {};
  tooLong_ = false;
}

void Reader::Feed(std::span<const std::uint8_t> bytes, ByteBuffer& data,
                  std::vector<Command>& commands) {
  for (const std::uint8_t byte : bytes) {
    switch (state_) {
      case State::Data:
        if (byte == kIac) {
          state_ = State::Iac;
        } else {
          data.push_back(byte);
        }
        break;
      case State::Iac:
        if (byte == kIac) {
          data.push_back(kIac);
          state_ = State::Data;
        } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
          pending_ = {byte, 0, {}};
          state_ = State::Verb;
        } else if (byte == kSb) {
          pending_ = {kSb, 0, {}};
          tooLong_ = false;
          state_ = State::Option;
        } else {
          state_ = State::Data;  // a command of no meaning here, or a stray SE
        }
        break;
      case State::Verb:
        pending_.option = byte;
        // Taken when the command ends, so the caller can tell which data came before it.
        pending_.at = data.size();
        commands.push_back(std::move(pending_));
        state_ = State::Data;
        break;
      case State::Option:
        pending_.option = byte;
        state_ = byte == kIac ? State::SubIac : State::Sub;
        // An option number of 255 would be sent doubled; none is defined, so it ends up dropped.
        if (byte == kIac) tooLong_ = true;
        break;
      case State::Sub:
        if (byte == kIac) {
          state_ = State::SubIac;
        } else if (pending_.payload.size() < kLongestPayload) {
          // The 65th byte is not stored but marks the command as too long; reading goes on to IAC
          // SE, so that the rest of the payload does not spill into the data.
          pending_.payload.push_back(byte);
        } else {
          tooLong_ = true;
        }
        break;
      case State::SubIac:
        if (byte == kIac) {
          // A doubled 0xFF counts as one byte towards the limit.
          if (pending_.payload.size() < kLongestPayload) {
            pending_.payload.push_back(kIac);
          } else {
            tooLong_ = true;
          }
          state_ = State::Sub;
        } else if (byte == kSe) {
          pending_.at = data.size();
          if (!tooLong_) commands.push_back(std::move(pending_));
          pending_ = {};
          state_ = State::Data;
        } else {
          // A peer that never ended its subnegotiation: drop it and read this as a command.
          pending_ = {};
          state_ = State::Iac;
          // The byte is read again in state Iac, which never calls Feed itself, so this goes one
          // level deep. In IAC SB 44 1 IAC WILL 0, the subnegotiation is dropped and WILL 0 is
          // reported.
          Feed(std::span(&byte, 1), data, commands);
        }
        break;
    }
  }
}

}  // namespace tolvane::port::telnet
