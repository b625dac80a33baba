/*
 * Keeps the client's side of an RFC 2217 session apart from any socket: Receive takes the server's
 * bytes and gives back data and line events, and what is to be sent gathers in output_. The
 * constructor asks for the telnet options; when the server agrees to COM-PORT-OPTION the settings
 * follow, and each waits in awaited_ for its answer. The session becomes Ready once all are
 * confirmed and binary holds both ways, or Refused, after which Receive ignores its input.
 */
#include "platform/port/rfc2217/Client.h"

#include <algorithm>

namespace tolvane::port::rfc2217 {

using telnet::Options;
using telnet::Side;

Client::Client(const LineSettings& settings) : settings_(settings) {
  // The requests are in output_ from the start, so the client speaks first and need not wait for
  // the server.
  options_.Ask(Side::Us, telnet::kBinary, output_);
  options_.Ask(Side::Him, telnet::kBinary, output_);
  options_.Ask(Side::Us, telnet::kSuppressGoAhead, output_);
  options_.Ask(Side::Him, telnet::kSuppressGoAhead, output_);
  options_.Ask(Side::Us, telnet::kComPort, output_);
  // Some servers offer the option from their side as well; agreeing costs nothing.
  options_.Accept(Side::Him, telnet::kComPort);
}

void Client::Receive(std::span<const std::uint8_t> bytes, ByteBuffer& data,
                     std::vector<std::int16_t>& events) {
  if (state_ == State::Refused) return;
  commands_.clear();
  // Feed goes through the whole input before any command is handled, so data may already hold
  // bytes that followed a refusal; they are cut off at command.at below.
  reader_.Feed(bytes, data, commands_);
  for (const telnet::Command& command : commands_) {
    Handle(command, events);
    if (state_ == State::Refused) {
      // Nothing after the refusal is taken, however the stream was cut.
      data.resize(command.at);
      return;
    }
    // Tested after each command because the consent to binary and the answers to the settings may
    // come in either order.
    if (state_ == State::Negotiating && settingsSent_ && awaited_.empty() && Binary()) {
      state_ = State::Ready;
    }
  }
}

void Client::Handle(const telnet::Command& command, std::vector<std::int16_t>& events) {
  if (command.verb != telnet::kSb) {
    Negotiated(command);
  } else if (command.option == telnet::kComPort && !command.payload.empty() &&
             command.payload[0] >= comport::kServerOffset) {
    // The server answers with the command number raised by kServerOffset; taking it off gives the
    // number that awaited_ holds.
    Answered(static_cast<std::uint8_t>(command.payload[0] - comport::kServerOffset),
             std::span(command.payload).subspan(1), events);
  }
}

void Client::Negotiated(const telnet::Command& command) {
  options_.Receive(command.verb, command.option, output_);
  const auto refused = [&](Side side, std::uint8_t option) {
    return options_.Of(side, option) == Options::State::Refused;
  };
  // Refusal in one direction is enough to end the session, since requests and answers both need
  // binary.
  if (refused(Side::Us, telnet::kBinary) || refused(Side::Him, telnet::kBinary)) {
    return Refuse("the server refuses binary transmission");
  }
  if (refused(Side::Us, telnet::kComPort)) {
    return Refuse(
        "the server refuses COM-PORT-OPTION (RFC 2217): is its port set to telnet(rfc2217)?");
  }
  // settingsSent_ keeps a later option command from sending the settings a second time.
  if (!settingsSent_ && options_.Of(Side::Us, telnet::kComPort) == Options::State::Yes) {
    SendSettings();
  }
}

void Client::SendSettings() {
  settingsSent_ = true;
  const std::uint8_t lineMask[] = {comport::kSetLineStateMask, comport::kLineErrorMask};
  telnet::AppendSubnegotiation(telnet::kComPort, lineMask, output_);
  // Modem lines mean nothing to a Modbus master: no notices of them.
  const std::uint8_t modemMask[] = {comport::kSetModemStateMask, 0};
  telnet::AppendSubnegotiation(telnet::kComPort, modemMask, output_);
  for (comport::Setting& setting : comport::SettingCommands(settings_)) {
    ByteBuffer payload{setting.command};
    payload.insert(payload.end(), setting.value.begin(), setting.value.end());
    telnet::AppendSubnegotiation(telnet::kComPort, payload, output_);
    // Moved only after its value has been copied into the payload above.
    awaited_.push_back(std::move(setting));
  }
}

void Client::Answered(std::uint8_t command, std::span<const std::uint8_t> value,
                      std::vector<std::int16_t>& events) {
  if (command == comport::kNotifyLineState) {
    // Errors of a line not yet at its settings are no faults of this session.
    if (state_ == State::Ready && value.size() == 1) comport::AppendLineErrors(value[0], events);
    return;
  }
  // After Apply the same command may wait twice. The first match is the older one, so with 9600
  // and then 19200 asked for, the first answer is held against 9600.
  const auto asked = std::find_if(awaited_.begin(), awaited_.end(),
                                  [&](const comport::Setting& s) { return s.command == command; });
  // Anything else (a mask or purge confirmed, modem lines) needs no answer.
  if (asked == awaited_.end()) return;
  // Compares the lengths too, so an answer that is too short or too long counts as a refusal.
  if (!std::equal(value.begin(), value.end(), asked->value.begin(), asked->value.end())) {
    return Refuse("the server cannot take " + comport::Describe(command, asked->value) +
                  ": it answered " + comport::Describe(command, value));
  }
  awaited_.erase(asked);
}

void Client::Apply(const LineSettings& settings) {
  settings_ = settings;
  // Before the settings have gone out, storing them is enough: SendSettings reads settings_ when
  // its turn comes.
  if (!settingsSent_ || state_ == State::Refused) return;
  for (comport::Setting& setting : comport::SettingCommands(settings_)) {
    if (setting.command == comport::kSetControl) continue;  // unchanged
    ByteBuffer payload{setting.command};
    payload.insert(payload.end(), setting.value.begin(), setting.value.end());
    telnet::AppendSubnegotiation(telnet::kComPort, payload, output_);
    awaited_.push_back(std::move(setting));
  }
}

void Client::Purge() {
  // Until the session is Ready nothing is sent, and the request is not kept for later.
  if (state_ != State::Ready) return;
  const std::uint8_t purge[] = {comport::kPurgeData, comport::kPurgeReceived};
  telnet::AppendSubnegotiation(telnet::kComPort, purge, output_);
}

// Names the first thing still missing, in the order of the handshake, and gives an empty text when
// nothing is.
std::string Client::Awaiting() const {
  if (!settingsSent_) return "COM-PORT-OPTION";
  if (!awaited_.empty()) return comport::NameOf(awaited_.front().command);
  if (!Binary()) return "binary transmission";
  return {};
}

bool Client::Binary() const {
  return options_.Of(Side::Us, telnet::kBinary) == Options::State::Yes &&
         options_.Of(Side::Him, telnet::kBinary) == Options::State::Yes;
}

void Client::Refuse(std::string why) {
  state_ = State::Refused;
  failure_ = std::move(why);
  awaited_.clear();
}

}  // namespace tolvane::port::rfc2217
