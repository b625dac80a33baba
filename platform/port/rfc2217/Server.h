// The server's side of a COM-PORT-OPTION session, as a serial device server speaks it, over the
// bytes of one connection: it offers binary transmission and suppressed go-ahead and asks for the
// option; it keeps the line settings the client sets and confirms each with the value it then
// holds (the one it had, for a value it cannot hold); it confirms masks and purges, and notifies
// line errors the client asked to hear of. Pure code: the simulator's line, not a real one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/port/rfc2217/ComPort.h"
#include "platform/port/rfc2217/Options.h"
#include "platform/port/rfc2217/Telnet.h"
#include "tolvane/platform/Checked.h"
#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::port::rfc2217 {

class Server {
 public:
  // The line starts at `settings`; the session's first requests are in Output().
  explicit Server(const LineSettings& settings);

  // Takes bytes from the client: data bytes go to `data`, answers to Output().
  void Receive(std::span<const std::uint8_t> bytes, ByteBuffer& data);
  // Notifies the line errors of NOTIFY-LINESTATE bits `state` that the client's mask lets
  // through.
  void NotifyLineState(std::uint8_t state);
  // Appends `data` as it goes to the client, 0xFF doubled.
  static void AppendData(std::span<const std::uint8_t> data, ByteBuffer& out) {
    telnet::AppendEscaped(data, out);
  }

  const LineSettings& Settings() const { return settings_; }
  std::uint8_t LineStateMask() const { return lineStateMask_; }
  // Bytes to send now; the caller takes them (clears what it sent).
  ByteBuffer& Output() { return output_; }

 private:
  void Command(std::span<const std::uint8_t> payload);
  void Answer(std::uint8_t command, std::span<const std::uint8_t> value);

  telnet::Reader reader_;
  telnet::Options options_;
  LineSettings settings_;
  std::uint8_t lineStateMask_ = 0;
  ByteBuffer output_;
  std::vector<telnet::Command> commands_;  // of one Receive, kept to save allocations
};

}  // namespace tolvane::port::rfc2217
