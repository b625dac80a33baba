// A serial device server's raw TCP port as a byte source ("RTU over TCP"): the device server owns
// the line, so the settings are checked by the core but not applied here, and nothing is opened
// exclusively. The connection comes up in the background (Connector.h), bounded by the spec's
// connect_timeout; the socket sends at once (TCP_NODELAY) and probes an idle peer (keep-alive) so
// that a dead one is found within about a minute. The peer closing or resetting the connection is
// the far end gone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/posix/Stream.h"
#include "platform/posix/Syscalls.h"
#include "platform/posix/net/Connector.h"
#include "tolvane/platform/port/ByteSource.h"
#include "tolvane/platform/port/PortSpec.h"

namespace tolvane::posix {

class TcpSource final : public port::ByteSource {
 public:
  // `spec` is of Kind::Tcp, or Kind::Rfc2217 for the connection under Rfc2217Source.
  TcpSource(port::PortSpec spec, Syscalls& calls) : spec_(std::move(spec)), calls_(calls) {}
  ~TcpSource() override { Close(); }
  TcpSource(const TcpSource&) = delete;
  TcpSource& operator=(const TcpSource&) = delete;

  // Returns kComingUp: the connection is made in the background.
  int Open(const std::string& settingsText, const port::LineSettings& settings, EventLoop& loop,
           LineUp up) override;
  void Apply(const std::string&, const port::LineSettings&) override {}
  void Close() noexcept override;
  port::Link Read(ByteBuffer& data, std::vector<std::int16_t>& events, bool toEnd) override;
  std::optional<std::size_t> Write(const std::uint8_t* bytes, std::size_t size) override;
  std::string Name() const override { return spec_.Name(); }
  // None unless the spec asks for one: a connection has no line time of its own.
  std::optional<std::chrono::microseconds> OutputGap() const override { return spec_.gap; }

 private:
  port::PortSpec spec_;
  Syscalls& calls_;
  std::unique_ptr<Connector> connecting_;
  Stream stream_;  // of the connection
};

}  // namespace tolvane::posix
