// The slave simulator on a line: a pseudo-terminal of its own, a serial device or a TCP
// connection (raw, or a Telnet COM-PORT-OPTION one), served on the event loop. Requests are read as
// they come, replies written when their hold time is over.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "platform/port/FrameGathering.h"
#include "platform/port/rfc2217/Server.h"
#include "platform/posix/Stream.h"
#include "platform/posix/Syscalls.h"
#include "platform/posix/serial/MarkReader.h"
#include "slave/Slave.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/port/Frame.h"
#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::slave {

// A new pseudo-terminal in raw mode. The simulator serves the far end; Path() is the device a
// master opens. A descriptor of the device side stays open, so a master that closes and reopens
// the device causes no hang-up. Throws RuntimeFailure naming the call that failed.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int Fd() const { return master_; }
  const std::string& Path() const { return path_; }

 private:
  int master_ = -1;
  int device_ = -1;
  std::string path_;
};

// A serial device opened raw with the given line settings, not as a controlling terminal.
// Throws RuntimeFailure: 380 for a bad settings text, 8010 when the device cannot be used.
class SerialDevice {
 public:
  SerialDevice(const std::string& path, const std::string& settings);
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  int Fd() const { return fd_; }
  const port::LineSettings& Settings() const { return settings_; }

 private:
  int fd_ = -1;
  port::LineSettings settings_;
};

// Quiet time after which the bytes of an unfinished request are dropped: a pty delivers a
// request at once; a USB adapter may pause up to its latency timer inside one.
inline constexpr std::chrono::milliseconds kPtySilence{20};
// A network may hold back a piece of a request longer than a pty does.
inline constexpr std::chrono::milliseconds kTcpSilence{100};
std::chrono::microseconds DeviceSilence(const port::LineSettings& settings);

class SlaveServer {
 public:
  struct Line {
    int fd;  // not owned; non-blocking
    std::chrono::microseconds silence;
    bool markedInput = false;  // the device marks bad characters in-band (PARMRK)
    posix::Stream::Kind kind = posix::Stream::Kind::Terminal;
    // The line is a device server's Telnet COM-PORT-OPTION port: the simulator answers the
    // option as a server does, keeping and confirming the settings the master sets.
    bool rfc2217 = false;
  };
  // Every read and write of a line goes through `calls`.
  SlaveServer(EventLoop& loop, Line line, Addresses ids, FaultOptions faults,
              posix::Syscalls& calls = posix::RealSyscalls());
  // Serves no line until Serve gives one.
  SlaveServer(EventLoop& loop, Addresses ids, FaultOptions faults,
              posix::Syscalls& calls = posix::RealSyscalls());
  ~SlaveServer();
  SlaveServer(const SlaveServer&) = delete;
  SlaveServer& operator=(const SlaveServer&) = delete;

  // The tables of the first address served, or of `address`.
  DataTables& Tables() { return engine_.Tables(); }
  DataTables& Tables(std::uint8_t address) { return engine_.Tables(address); }
  // From now on a few values move with the time since this call (--live).
  void Live() { engine_.Live(loop_.Now()); }
  // No reply waits to be written.
  bool Idle() const { return output_.empty(); }
  // Serves `line` from now on, once the line before it (if any) has gone; the tables and the fault
  // counts carry over.
  void Serve(Line line);
  // The line settings the master set over COM-PORT-OPTION; nullopt on other lines.
  std::optional<port::LineSettings> LineSettings() const;
  // Called once a line, with what happened, when it is hung up or fails; it is not watched after.
  void OnLineGone(std::function<void(const std::string&)> handler) { onGone_ = std::move(handler); }
  // Every frame from now on: each piece of a reply as it is written, and what arrives between
  // silences of `gap` (or until a reply goes out).
  void Frames(port::FrameSink sink, std::chrono::microseconds gap);

 private:
  struct Piece {
    EventLoop::TimePoint due;
    Bytes bytes;
    bool reply = true;   // else what the session says of its own over RFC 2217
    Bytes unframed;      // the reply's bytes before the session framed them, when it did
    bool begun = false;  // its first byte was written
  };
  void OnReady(unsigned ready);
  void ReadAvailable(bool toEnd);
  void Schedule(const ReplyPlan& plan);
  // Queues what the session has to say, ahead of replies not yet due.
  void Answer();
  void Flush();
  void Gone(const std::string& what);

  EventLoop& loop_;
  posix::Syscalls& calls_;
  Line line_;
  posix::Stream stream_;
  SlaveEngine engine_;
  std::vector<ReplyPlan> plans_;  // of one read, kept to save allocations
  posix::MarkReader marks_;
  std::optional<port::rfc2217::Server> session_;  // on a COM-PORT-OPTION line
  Bytes decoded_;                                 // of one chunk, kept to save allocations
  EventLoop::Id watch_ = 0;
  EventLoop::Id silenceTimer_ = 0;
  EventLoop::Id writeTimer_ = 0;
  bool wantWrite_ = false;
  std::deque<Piece> output_;
  EventLoop::TimePoint busyUntil_{};
  std::function<void(const std::string&)> onGone_;
  port::FrameGathering frames_{loop_};
  std::chrono::microseconds frameGap_{};
};

}  // namespace tolvane::slave
