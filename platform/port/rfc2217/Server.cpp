/*
 * Plays the device end of a session: Receive splits the input with the reader, passes negotiations
 * to the option table and hands COM-PORT-OPTION payloads to Command, which updates the held
 * settings or mask and replies through Answer. Everything to be sent collects in output_ in the
 * order it arose, starting with the constructor's requests.
 */
#include "platform/port/rfc2217/Server.h"

#include <algorithm>

namespace tolvane::port::rfc2217 {

using telnet::Side;

Server::Server(const LineSettings& settings) : settings_(settings) {
  options_.Ask(Side::Us, telnet::kBinary, output_);
  options_.Ask(Side::Him, telnet::kBinary, output_);
  options_.Ask(Side::Us, telnet::kSuppressGoAhead, output_);
  options_.Ask(Side::Him, telnet::kComPort, output_);
  // Not asked for, but agreed to if the client offers it; without this the offer would be answered
  // with DONT.
  options_.Accept(Side::Him, telnet::kSuppressGoAhead);
}

void Server::Receive(std::span<const std::uint8_t> bytes, ByteBuffer& data) {
  // Feed appends, so commands left from the last call would be carried out twice.
  commands_.clear();
  reader_.Feed(bytes, data, commands_);
  for (const telnet::Command& command : commands_) {
    if (command.verb != telnet::kSb) {
      options_.Receive(command.verb, command.option, output_);
    } else if (command.option == telnet::kComPort && !command.payload.empty()) {
      Command(command.payload);
    }
  }
}

void Server::Command(std::span<const std::uint8_t> payload) {
  // Receive passes on only payloads that are not empty, so the command byte exists.
  const std::uint8_t command = payload[0];
  const auto value = payload.subspan(1);
  switch (command) {
    case comport::kSetBaudRate:
    case comport::kSetDataSize:
    case comport::kSetParity:
    case comport::kSetStopSize: {
      // 0 asks for the value held; one that cannot be held leaves it as it was.
      const bool query =
          std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
      // The result can be ignored because a failed Decode changes nothing. While 9600 is held, a
      // rate of 0 or one out of range is answered with 9600. An empty value counts as a query too.
      if (!query) comport::Decode(command, value, settings_);
      return Answer(command, comport::Encode(command, settings_));
    }
    case comport::kSetControl: {
      // The simulated line has no flow control, and modem lines and break to set are pretended.
      if (value.size() != 1) return;
      // Values 0 to 3 concern flow control and are answered with 1; any other, such as 5, comes
      // back unchanged.
      const std::uint8_t held = value[0] <= 3 ? comport::kNoFlowControl : value[0];
      return Answer(command, std::span(&held, 1));
    }
    case comport::kSetLineStateMask:
      if (value.size() == 1) lineStateMask_ = value[0];
      return Answer(command, value);
    case comport::kSetModemStateMask:
    case comport::kPurgeData:
      return Answer(command, value);
    case comport::kNotifyLineState: {
      const std::uint8_t none = 0;
      return Answer(command, std::span(&none, 1));
    }
    default:
      return;
  }
}

void Server::Answer(std::uint8_t command, std::span<const std::uint8_t> value) {
  // Command 1 is answered as 101. The payload is escaped when it is appended, so values are passed
  // in raw.
  ByteBuffer payload{static_cast<std::uint8_t>(command + comport::kServerOffset)};
  payload.insert(payload.end(), value.begin(), value.end());
  telnet::AppendSubnegotiation(telnet::kComPort, payload, output_);
}

void Server::NotifyLineState(std::uint8_t state) {
  // The mask starts at 0, so nothing is notified until the client sets one. With mask 0x1E, state
  // 0x42 is sent as 0x02.
  const std::uint8_t shown = state & lineStateMask_;
  if (shown == 0) return;
  Answer(comport::kNotifyLineState, std::span(&shown, 1));
}

}  // namespace tolvane::port::rfc2217
