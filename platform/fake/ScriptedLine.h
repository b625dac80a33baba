// A serial line whose far end the test plays, as byte sources for the real port core
// (port::SerialPort over Sources()). The line belongs to the test and outlives every opening and
// every core over it. Its descriptors are fake ones that it makes ready on the FakeLoop, so the
// core reads, writes and notices only when the test runs the loop.
//
// Reads hand over what has been delivered, at most kReadSize bytes each, as a tty's buffer does.
// A line event is reported by the read that reaches it: a read gives the events before its bytes
// and stops at an event that follows bytes, as a device reports an error at the byte it struck.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/FakeLoop.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/port/ByteSource.h"

namespace tolvane::fake {

class ScriptedLine {
 public:
  static constexpr std::size_t kReadSize = 4096;

  explicit ScriptedLine(FakeLoop& loop) : loop_(loop) {}
  ScriptedLine(const ScriptedLine&) = delete;
  ScriptedLine& operator=(const ScriptedLine&) = delete;

  FakeLoop& Loop() const { return loop_; }
  // Every port number opens this line; its source for port N is named "COM<N>".
  port::SourceFactory Sources();

  // --- The far end ---
  // Bytes that reach the line; lost while it is not open, as on a real line.
  void Deliver(const ByteBuffer& bytes);
  // A line event (below 1000) or a line error (1000 and up) at this point of what is delivered;
  // lost while the line is not open.
  void RaiseEvent(std::int16_t code);
  // The far end goes: what was delivered is still read, then the opening learns that the line is
  // gone (and `reason`, where one is given, as the source's GoneReason). Writes find it gone. The
  // next opening finds the line back.
  void HangUp(std::string reason = {});
  // Each write takes at most this many bytes; 0 takes any number (the default).
  void WriteLimit(std::size_t bytes) { writeLimit_ = bytes; }
  // While blocked, writes take nothing and the line is not writable.
  void Block(bool blocked);
  // From now on (while `later`) an opening comes up in the background, as a connection does: the
  // source returns kComingUp, and the line is up when the test calls ComeUp, or could not be had
  // when it calls FailToComeUp. Either calls the core back at once, as a handler of the loop.
  void ComesUpLater(bool later) { comesUpLater_ = later; }
  void ComeUp();
  void FailToComeUp(const std::string& reason);
  // An opening is waiting for ComeUp or FailToComeUp.
  bool ComingUp() const { return static_cast<bool>(up_); }
  // The next opening, or the next change of settings while open, fails with `failure`.
  void FailNextOpen(RuntimeFailure failure) { openFailure_ = std::move(failure); }
  void FailNextApply(RuntimeFailure failure) { applyFailure_ = std::move(failure); }
  // The output gap the line asks for: nullopt (the default) for the frame gap of its rate.
  void OutputGap(std::optional<std::chrono::microseconds> gap) { gap_ = gap; }

  // --- What the near end did ---
  bool IsOpen() const { return fd_ >= 0; }
  // The descriptor of the opening, -1 while closed.
  int Descriptor() const { return fd_; }
  // The settings text of the latest opening or change while open.
  const std::string& SettingsText() const { return settingsText_; }
  int openings = 0;
  std::vector<ByteBuffer> writes;  // every write, as much of it as the line took
  // Where in Sent() each purge the core asked for came.
  std::vector<std::size_t> purges;
  // Everything written, joined.
  ByteBuffer Sent() const;

 private:
  class Source;
  struct Piece {
    std::optional<std::int16_t> event;  // an event, else bytes
    ByteBuffer bytes;
  };
  int Open(const std::string& name, const std::string& settingsText, port::ByteSource::LineUp up);
  void Apply(const std::string& settingsText);
  void Close();
  port::Link Read(ByteBuffer& data, std::vector<std::int16_t>& events, bool toEnd);
  std::optional<std::size_t> Write(const std::uint8_t* bytes, std::size_t size);
  void Publish();

  FakeLoop& loop_;
  int fd_ = -1;
  std::deque<Piece> arriving_;
  bool hungUp_ = false;
  std::string goneReason_;
  bool blocked_ = false;
  std::size_t writeLimit_ = 0;
  std::optional<RuntimeFailure> openFailure_;
  std::optional<RuntimeFailure> applyFailure_;
  std::optional<std::chrono::microseconds> gap_;
  std::string settingsText_;
  bool comesUpLater_ = false;
  port::ByteSource::LineUp up_;  // of the opening coming up
};

}  // namespace tolvane::fake
