/*
 * Runs the slave engine on one line at a time, driven by the event loop. Bytes read pass through
 * the Telnet session or the mark reader where the line has one, then into the engine, whose reply
 * plans are cut into timed pieces in one output queue. The queue stays ordered by due time and is
 * written as far as the line accepts, with a timer or a writable event resuming it. A watch id of
 * zero means that no line is served, which steps test after any call that may have ended it.
 */
#include "slave/SlaveServer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolvane::slave {

namespace {

// A closed line is told apart first, as the error text is used only for the other ways of ending.
std::string Failure(const char* doing, const posix::Stream::Result& result) {
  if (result.end == posix::Stream::End::Closed) return "the line was closed";
  return std::string(doing) + " the line: " + std::strerror(result.error);
}

}  // namespace

SlaveServer::SlaveServer(EventLoop& loop, Line line, Addresses ids, FaultOptions faults,
                         posix::Syscalls& calls)
    : SlaveServer(loop, std::move(ids), faults, calls) {
  Serve(line);
}

SlaveServer::SlaveServer(EventLoop& loop, Addresses ids, FaultOptions faults,
                         posix::Syscalls& calls)
    : loop_(loop), calls_(calls), line_{-1, kPtySilence, false}, engine_(std::move(ids), faults) {}

// Overwrites the watch without ending the old one, so an earlier line must already have gone.
void SlaveServer::Serve(Line line) {
  line_ = line;
  stream_ = posix::Stream(calls_, line.fd, line.kind);
  engine_.Silence();  // what the last line left unfinished is no request on this one
  marks_.Reset();
  wantWrite_ = false;
  watch_ = loop_.Watch(line_.fd, EventLoop::kReadable, [this](unsigned ready) { OnReady(ready); });
  // Each connection is a session of its own, starting at a device server's usual settings.
  session_.reset();
  if (line.rfc2217) {
    session_.emplace(port::LineSettings{});
    Answer();
  }
}

std::optional<port::LineSettings> SlaveServer::LineSettings() const {
  if (!session_) return std::nullopt;
  return session_->Settings();
}

// Sends the session's own bytes without waiting for replies held for later. With pieces due 3 ms
// ago and 5 ms ahead, they go between the two, which never splits a piece already partly written.
void SlaveServer::Answer() {
  Bytes& said = session_->Output();
  if (said.empty()) return;
  // Before the first piece not yet due: pieces due now may have gone out in part.
  const auto now = loop_.Now();
  const auto at = std::find_if(output_.begin(), output_.end(),
                               [&](const Piece& piece) { return piece.due > now; });
  output_.insert(at, Piece{now, std::move(said), false, {}});
  said.clear();
  Flush();
}

void SlaveServer::Frames(port::FrameSink sink, std::chrono::microseconds gap) {
  frames_.Sink(std::move(sink));
  frameGap_ = gap;
}

// The watch and the timers call back into this object, so they must end with it.
SlaveServer::~SlaveServer() {
  frames_.End();
  if (watch_ != 0) loop_.Unwatch(watch_);
  if (silenceTimer_ != 0) loop_.Cancel(silenceTimer_);
  if (writeTimer_ != 0) loop_.Cancel(writeTimer_);
}

void SlaveServer::OnReady(unsigned ready) {
  // A hang-up is also reported readable: the read takes what is left and tells how it ended.
  if (ready & EventLoop::kReadable) ReadAvailable((ready & EventLoop::kHangUp) != 0);
  // The read may have ended the line, so the watch is tested again before each further step.
  if (watch_ != 0 && (ready & EventLoop::kWritable)) Flush();
  if (watch_ != 0 && (ready & EventLoop::kHangUp)) Gone("the line was hung up");
}

void SlaveServer::ReadAvailable(bool toEnd) {
  plans_.clear();
  const auto read = stream_.Read(toEnd, [this](const std::uint8_t* chunk, std::size_t size) {
    // One arrival time is taken per chunk, and the engine's delays and paces count from it.
    const auto arrived = loop_.Now();
    std::span<const std::uint8_t> bytes(chunk, size);
    if (session_) {
      decoded_.clear();
      session_->Receive(bytes, decoded_);
      bytes = decoded_;
    }
    std::vector<ReplyPlan> plans;
    if (line_.markedInput) {
      const auto result = marks_.Feed(chunk, size);
      frames_.Received(arrived, result.bytes, frameGap_);
      plans = engine_.Receive(result.bytes, arrived);
    } else {
      frames_.Received(arrived, bytes, frameGap_);
      plans = engine_.Receive(bytes, arrived);
    }
    for (auto& plan : plans) plans_.push_back(std::move(plan));
  });
  // Replies are scheduled once the read is over: a write that finds the line gone ends it, and
  // nothing is read after that.
  if (session_) Answer();
  for (const auto& plan : plans_) {
    // Scheduling also flushes, and a failed write there ends the line; the remaining replies are
    // then dropped.
    if (watch_ == 0) return;
    Schedule(plan);
  }
  if (watch_ == 0) return;
  // Reported after the scheduling, so requests that came just before the end still get their
  // replies tried.
  if (read.Gone()) {
    Gone(Failure("reading", read));
    return;
  }
  // Bytes of an unfinished request wait for the rest; a silence ends their chance.
  if (silenceTimer_ != 0) loop_.Cancel(silenceTimer_);
  // Each read starts the silence anew, so it is measured from the latest bytes, not from the start
  // of the request.
  silenceTimer_ = 0;
  if (engine_.HasPartial()) {
    silenceTimer_ = loop_.After(line_.silence, [this] {
      silenceTimer_ = 0;
      engine_.Silence();
    });
  }
}

// Cuts a reply into pieces 5 ms apart. Ten bytes in pieces of 4 become 4, 4 and 2 bytes, due at t,
// t + 5 ms and t + 10 ms, and the next reply is due no earlier than t + 10 ms. Equal times are
// fine, since the queue keeps their order. An empty reply queues nothing.
void SlaveServer::Schedule(const ReplyPlan& plan) {
  // A reply never starts before the one ahead of it has gone out.
  auto due = std::max(plan.due, busyUntil_);
  const std::size_t size = plan.pieceSize == 0 ? plan.bytes.size() : plan.pieceSize;
  for (std::size_t at = 0; at < plan.bytes.size(); at += size) {
    const auto end = plan.bytes.begin() + static_cast<long>(std::min(at + size, plan.bytes.size()));
    Bytes piece(plan.bytes.begin() + static_cast<long>(at), end);
    Bytes unframed;
    if (session_) {
      // The plain bytes are kept for the frame record, which shows the reply without its Telnet
      // framing.
      unframed = piece;
      if (at == 0 && plan.lineError) session_->NotifyLineState(port::comport::kFramingError);
      // Takes the session's pending output first, so that a line-state notice goes out ahead of
      // the reply data.
      Bytes framed = std::move(session_->Output());
      session_->Output().clear();
      port::rfc2217::Server::AppendData(piece, framed);
      piece = std::move(framed);
    }
    output_.push_back({due, std::move(piece), true, std::move(unframed)});
    busyUntil_ = due;
    due += kSplitPause;
  }
  Flush();
}

// Writes all that is due and then arranges its own next call. It can be called at any time,
// because it first cancels the pending timer and works out anew what to wait for.
void SlaveServer::Flush() {
  if (writeTimer_ != 0) loop_.Cancel(writeTimer_);
  writeTimer_ = 0;
  bool blocked = false;
  while (!output_.empty() && output_.front().due <= loop_.Now()) {
    Bytes& bytes = output_.front().bytes;
    Piece& front = output_.front();
    // A piece may need several writes, but is recorded as a frame only at the first attempt.
    if (!front.begun) {
      front.begun = true;
      if (front.reply) frames_.Transmitted(front.unframed.empty() ? bytes : front.unframed);
    }
    const auto written = stream_.Write(bytes.data(), bytes.size());
    if (written.Gone()) {
      Gone(Failure("writing", written));
      // Leaves at once: the queue has been cleared, so the references to its front no longer hold.
      return;
    }
    // The line takes nothing more for now. The rest of the piece stays at the front until the line
    // is writable.
    if (written.bytes == 0) {
      blocked = true;
      break;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written.bytes));
    if (bytes.empty()) output_.pop_front();
  }
  // Writability is watched only while blocked; otherwise an idle line would keep waking the loop.
  if (blocked != wantWrite_) {
    wantWrite_ = blocked;
    loop_.ChangeWatch(watch_, EventLoop::kReadable | (blocked ? EventLoop::kWritable : 0u));
  }
  // No timer is needed while blocked, as the writable event calls this again.
  if (!blocked && !output_.empty()) {
    writeTimer_ = loop_.At(output_.front().due, [this] {
      writeTimer_ = 0;
      Flush();
    });
  }
}

// Clears the watch, the timers and the queue before calling the handler, which therefore finds the
// server idle.
void SlaveServer::Gone(const std::string& what) {
  frames_.End();
  if (watch_ != 0) loop_.Unwatch(watch_);
  watch_ = 0;
  if (silenceTimer_ != 0) loop_.Cancel(silenceTimer_);
  if (writeTimer_ != 0) loop_.Cancel(writeTimer_);
  silenceTimer_ = writeTimer_ = 0;
  output_.clear();
  if (onGone_) onGone_(what);
}

}  // namespace tolvane::slave
