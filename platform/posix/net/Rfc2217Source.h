// A serial device server's Telnet COM-PORT-OPTION port (RFC 2217) as a byte source: the TCP
// connection of a tcp:// port with the Telnet layer over it, so that the control's line settings
// are applied by the server, not only checked. The line is up once the options are agreed and
// every setting is confirmed, all within the spec's connect_timeout; a server that refuses them
// is a line that cannot be had, its reason told as a failed connection's is. Settings written
// while the line is up are sent at once and their answers checked as they come: a refusal then
// ends the line, its reason in GoneReason. Line errors the server notifies become the line
// events of a local device; 0xFF in the data is escaped both ways.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/port/rfc2217/Client.h"
#include "platform/posix/Syscalls.h"
#include "platform/posix/net/TcpSource.h"
#include "tolvane/platform/port/ByteSource.h"
#include "tolvane/platform/port/PortSpec.h"

namespace tolvane::posix {

class Rfc2217Source final : public port::ByteSource {
 public:
  // `spec` is of Kind::Rfc2217.
  Rfc2217Source(port::PortSpec spec, Syscalls& calls) : spec_(spec), tcp_(std::move(spec), calls) {}
  ~Rfc2217Source() override { Close(); }
  Rfc2217Source(const Rfc2217Source&) = delete;
  Rfc2217Source& operator=(const Rfc2217Source&) = delete;

  // Returns kComingUp: the connection and the settings are made in the background.
  int Open(const std::string& settingsText, const port::LineSettings& settings, EventLoop& loop,
           LineUp up) override;
  void Apply(const std::string& settingsText, const port::LineSettings& settings) override;
  void Close() noexcept override;
  port::Link Read(ByteBuffer& data, std::vector<std::int16_t>& events, bool toEnd) override;
  std::optional<std::size_t> Write(const std::uint8_t* bytes, std::size_t size) override;
  void Purge() override;
  std::string GoneReason() const override { return goneReason_; }
  std::string Name() const override { return spec_.Name(); }
  std::optional<std::chrono::microseconds> OutputGap() const override { return spec_.gap; }

 private:
  void Connected(int fd, const std::string& failure);
  void Negotiate(unsigned ready);
  // Hands the outcome to the core: the descriptor, or -1 and why, the connection then closed.
  void Finish(int fd, const std::string& failure);
  // Writes what the session has to say; false once the connection has failed.
  bool FlushSession();
  // Why the line could not be had when the server ended the connection first.
  std::string Ended() const;

  port::PortSpec spec_;
  TcpSource tcp_;
  std::optional<port::rfc2217::Client> session_;
  EventLoop* loop_ = nullptr;
  LineUp up_;
  int fd_ = -1;
  EventLoop::Id watch_ = 0;  // while the session is negotiated
  bool watchingWritable_ = false;
  EventLoop::Id deadline_ = 0;
  EventLoop::TimePoint due_{};
  // The first byte of a doubled 0xFF went out, the second not yet: the core offers that data
  // byte again, and the next write sends only the second.
  bool halfEscaped_ = false;
  std::string goneReason_;
  // What the server sent as data before the line was set, the start of it.
  static constexpr std::size_t kLongestSaid = 200;
  ByteBuffer said_;
  ByteBuffer raw_;      // of one read, kept to save allocations
  ByteBuffer escaped_;  // of one write
};

}  // namespace tolvane::posix
