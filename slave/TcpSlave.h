// The slave simulator on TCP: RTU frames over the connection, as a slave behind a serial device
// server answers, raw or in the server's Telnet COM-PORT-OPTION session. One connection is served
// at a time; the next waits in the listener's queue and is taken when the one before it ends. The
// tables and the fault counts carry over from one connection to the next, as a slave behind a
// device server keeps them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "slave/Slave.h"
#include "slave/SlaveServer.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::slave {

// Raw: RTU frames as they are; Rfc2217: inside a Telnet COM-PORT-OPTION session, as a device
// server's rfc2217 port has them.
enum class TcpFraming { Raw, Rfc2217 };

class TcpSlave {
 public:
  // Listens on HOST:PORT (port 0: any free one). Throws RuntimeFailure 8010 naming the address and
  // the reason when it cannot. The connections are read and written through `calls`.
  TcpSlave(EventLoop& loop, const std::string& host, std::uint16_t port, Addresses ids,
           FaultOptions faults, TcpFraming framing = TcpFraming::Raw,
           posix::Syscalls& calls = posix::RealSyscalls());
  ~TcpSlave();
  TcpSlave(const TcpSlave&) = delete;
  TcpSlave& operator=(const TcpSlave&) = delete;

  // The address listened on, "127.0.0.1:5020" or "[::1]:5020".
  const std::string& Address() const { return address_; }
  DataTables& Tables() { return server_.Tables(); }
  DataTables& Tables(std::uint8_t address) { return server_.Tables(address); }
  void Live() { server_.Live(); }
  // The settings the master of the current connection set (Rfc2217 only).
  std::optional<port::LineSettings> LineSettings() const { return server_.LineSettings(); }
  // Every frame of every connection, as SlaveServer::Frames.
  void Frames(port::FrameSink sink, std::chrono::microseconds gap) {
    server_.Frames(std::move(sink), gap);
  }

 private:
  void Accept();
  void Ended();

  EventLoop& loop_;
  int listener_ = -1;
  EventLoop::Id watch_ = 0;
  int connection_ = -1;
  TcpFraming framing_;
  std::string address_;
  SlaveServer server_;
};

}  // namespace tolvane::slave
