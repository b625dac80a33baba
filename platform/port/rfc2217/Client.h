// The client's side of a COM-PORT-OPTION session, as pure code over the bytes of one connection:
// it asks for binary transmission both ways, suppressed go-ahead and COM-PORT-OPTION, then sets
// the line (rate, data size, parity, stop size, no flow control) and asks to hear of line errors.
// It is ready once every setting is confirmed by the server's answer with the value asked for;
// a server that refuses binary transmission or the option, or answers other values, ends the
// session as refused, naming why. Output() holds what is to be sent before any further data.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "platform/port/rfc2217/ComPort.h"
#include "platform/port/rfc2217/Options.h"
#include "platform/port/rfc2217/Telnet.h"
#include "tolvane/platform/Checked.h"
#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::port::rfc2217 {

class Client {
 public:
  enum class State { Negotiating, Ready, Refused };

  // The session's first requests are in Output().
  explicit Client(const LineSettings& settings);

  // Takes bytes from the server: the data bytes go to `data` (those before Ready were received
  // at other settings, or are a server's words turning the connection away), the line errors it
  // notifies once Ready to `events`, answers and requests to Output(); nothing that comes after a
  // refusal.
  void Receive(std::span<const std::uint8_t> bytes, ByteBuffer& data,
               std::vector<std::int16_t>& events);
  // Sets the line anew: before the option is agreed, only the settings to send change; after,
  // the commands go to Output() and their answers are checked as they come.
  void Apply(const LineSettings& settings);
  // Asks the server to drop what its line received and it has not sent yet (once Ready).
  void Purge();

  State GetState() const { return state_; }
  // Why the session was refused: "the server cannot take 19200 baud: it answered 9600",
  // "the server refuses binary transmission", ...
  const std::string& Failure() const { return failure_; }
  // What the session waits for before it is ready: "COM-PORT-OPTION", "binary transmission" or the
  // first command unanswered ("SET-PARITY"); empty once nothing is awaited.
  std::string Awaiting() const;
  // Bytes to send now, ahead of any data; the caller takes them (clears what it sent).
  ByteBuffer& Output() { return output_; }

 private:
  void Handle(const telnet::Command& command, std::vector<std::int16_t>& events);
  void Negotiated(const telnet::Command& command);
  void Answered(std::uint8_t command, std::span<const std::uint8_t> value,
                std::vector<std::int16_t>& events);
  void SendSettings();
  void Refuse(std::string why);
  bool Binary() const;

  telnet::Reader reader_;
  telnet::Options options_;
  LineSettings settings_;
  bool settingsSent_ = false;
  std::deque<comport::Setting> awaited_;
  State state_ = State::Negotiating;
  std::string failure_;
  ByteBuffer output_;
  std::vector<telnet::Command> commands_;  // of one Receive, kept to save allocations
};

}  // namespace tolvane::port::rfc2217
