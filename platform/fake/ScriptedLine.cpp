/*
 * Plays a serial line as a queue of pieces, each holding either bytes or one event. Deliver and
 * RaiseEvent append to it, Read takes from the front, and HangUp marks the end but leaves what is
 * queued to be read. Source objects pass the core's calls to the one line they share. Publish
 * turns the line's state into the readiness the loop holds for the descriptor, so it runs after a
 * change to that state.
 */
#include "platform/fake/ScriptedLine.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "tolvane/platform/SerialComponent.h"

namespace tolvane::fake {

namespace {

// Fake descriptors are never reused, so that no readiness of an old opening or of another line
// on the same loop is taken for this one's.
int NewDescriptor() {
  static std::atomic<int> last{1 << 20};
  return ++last;
}

}  // namespace

class ScriptedLine::Source final : public port::ByteSource {
 public:
  Source(ScriptedLine& line, std::int16_t port)
      : line_(line), name_("COM" + std::to_string(port)) {}
  ~Source() override { Close(); }

  int Open(const std::string& settingsText, const port::LineSettings&, EventLoop&,
           LineUp up) override {
    const int fd = line_.Open(name_, settingsText, std::move(up));
    // Set only once the line's Open has returned: a source refused because the line is in use must
    // not, when destroyed, close the opening that another source holds.
    open_ = true;
    return fd;
  }
  void Apply(const std::string& settingsText, const port::LineSettings&) override {
    line_.Apply(settingsText);
  }
  void Close() noexcept override {
    if (open_) line_.Close();
    open_ = false;
  }
  port::Link Read(ByteBuffer& data, std::vector<std::int16_t>& events, bool toEnd) override {
    return line_.Read(data, events, toEnd);
  }
  std::optional<std::size_t> Write(const std::uint8_t* bytes, std::size_t size) override {
    return line_.Write(bytes, size);
  }
  // Nothing is discarded; only the position is noted. After writes of 3 and 5 bytes, a purge
  // records 8.
  void Purge() override { line_.purges.push_back(line_.Sent().size()); }
  std::string GoneReason() const override { return line_.goneReason_; }
  std::string Name() const override { return name_; }
  std::optional<std::chrono::microseconds> OutputGap() const override { return line_.gap_; }

 private:
  ScriptedLine& line_;
  std::string name_;
  bool open_ = false;
};

port::SourceFactory ScriptedLine::Sources() {
  return [this](std::int16_t port) { return std::make_unique<Source>(*this, port); };
}

void ScriptedLine::Deliver(const ByteBuffer& bytes) {
  if (!IsOpen() || hungUp_ || bytes.empty()) return;
  // Bytes join the last piece unless it is an event, so an event keeps its place between the bytes
  // around it.
  if (arriving_.empty() || arriving_.back().event) arriving_.push_back(Piece{});
  ByteBuffer& tail = arriving_.back().bytes;
  tail.insert(tail.end(), bytes.begin(), bytes.end());
  Publish();
}

void ScriptedLine::RaiseEvent(std::int16_t code) {
  if (!IsOpen() || hungUp_) return;
  arriving_.push_back(Piece{code, {}});
  Publish();
}

void ScriptedLine::HangUp(std::string reason) {
  if (!IsOpen()) return;
  hungUp_ = true;
  goneReason_ = std::move(reason);
  Publish();
}

void ScriptedLine::Block(bool blocked) {
  blocked_ = blocked;
  Publish();
}

ByteBuffer ScriptedLine::Sent() const {
  ByteBuffer all;
  for (const ByteBuffer& write : writes) all.insert(all.end(), write.begin(), write.end());
  return all;
}

int ScriptedLine::Open(const std::string& name, const std::string& settingsText,
                       port::ByteSource::LineUp up) {
  // An armed failure is cleared before it is thrown, so it strikes once, and the refused opening
  // is not counted in openings.
  if (openFailure_) {
    RuntimeFailure failure = *openFailure_;
    openFailure_.reset();
    throw failure;
  }
  if (IsOpen() || ComingUp()) {
    throw RuntimeFailure(kDeviceNotAvailable, "Device not available: " + name + " is in use");
  }
  settingsText_ = settingsText;
  ++openings;
  if (comesUpLater_) {
    up_ = std::move(up);
    return port::kComingUp;
  }
  fd_ = NewDescriptor();
  Publish();
  return fd_;
}

void ScriptedLine::ComeUp() {
  if (!up_) return;
  // The callback is taken out before it is called, so ComingUp is already false while it runs and
  // it may close or reopen the line.
  const auto up = std::exchange(up_, nullptr);
  fd_ = NewDescriptor();
  Publish();
  up(fd_, "");
}

void ScriptedLine::FailToComeUp(const std::string& reason) {
  if (!up_) return;
  const auto up = std::exchange(up_, nullptr);
  up(-1, reason);
}

void ScriptedLine::Apply(const std::string& settingsText) {
  if (applyFailure_) {
    RuntimeFailure failure = *applyFailure_;
    applyFailure_.reset();
    throw failure;
  }
  settingsText_ = settingsText;
}

void ScriptedLine::Close() {
  up_ = nullptr;  // a line still coming up is abandoned
  // Readiness is withdrawn while the descriptor is still known; with fd_ at -1, Publish would
  // return without doing anything.
  if (fd_ >= 0) loop_.SetReady(fd_, 0);
  fd_ = -1;
  arriving_.clear();
  hungUp_ = false;
  goneReason_.clear();
}

port::Link ScriptedLine::Read(ByteBuffer& data, std::vector<std::int16_t>& events, bool toEnd) {
  // With 5000 bytes queued, a read without toEnd takes 4096 and leaves 904, and the Publish below
  // keeps the line readable for them.
  std::size_t room = toEnd ? SIZE_MAX : kReadSize;
  bool tookBytes = false;
  while (!arriving_.empty() && room > 0) {
    Piece& piece = arriving_.front();
    if (piece.event) {
      // For bytes, an event and more bytes, the first read stops here with the first bytes, and
      // the second gives the event and the rest. With toEnd, one read takes all three.
      if (tookBytes && !toEnd) break;
      events.push_back(*piece.event);
      arriving_.pop_front();
      continue;
    }
    const std::size_t taken = std::min(room, piece.bytes.size());
    data.insert(data.end(), piece.bytes.begin(),
                piece.bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    piece.bytes.erase(piece.bytes.begin(),
                      piece.bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    if (piece.bytes.empty()) arriving_.pop_front();
    room -= taken;
    tookBytes = true;
  }
  Publish();
  // Gone comes with the read that empties the queue, so data and the end can arrive in the same
  // call.
  return hungUp_ && arriving_.empty() ? port::Link::Gone : port::Link::Up;
}

std::optional<std::size_t> ScriptedLine::Write(const std::uint8_t* bytes, std::size_t size) {
  // No value means the line is gone, while 0 means it takes nothing for now; a hang-up wins over a
  // block.
  if (hungUp_) return std::nullopt;
  if (blocked_) return 0;
  const std::size_t taken = writeLimit_ ? std::min(size, writeLimit_) : size;
  writes.emplace_back(bytes, bytes + taken);
  return taken;
}

void ScriptedLine::Publish() {
  if (!IsOpen()) return;
  unsigned level = 0;
  // A hang-up keeps the line readable even with nothing queued, so that a reader still calls Read
  // and gets Gone.
  if (!arriving_.empty() || hungUp_) level |= EventLoop::kReadable;
  if (hungUp_) level |= EventLoop::kHangUp;
  if (!blocked_ && !hungUp_) level |= EventLoop::kWritable;
  loop_.SetReady(fd_, level);
}

}  // namespace tolvane::fake
