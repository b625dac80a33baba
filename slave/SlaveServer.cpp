#include "slave/SlaveServer.h"

#include <cstring>
#include <utility>

namespace tolvane::slave {

namespace {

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

void SlaveServer::Serve(Line line) {
  line_ = line;
  stream_ = posix::Stream(calls_, line.fd, line.kind);
  engine_.Silence();  // what the last line left unfinished is no request on this one
  marks_.Reset();
  wantWrite_ = false;
  watch_ = loop_.Watch(line_.fd, EventLoop::kReadable, [this](unsigned ready) { OnReady(ready); });
}

SlaveServer::~SlaveServer() {
  if (watch_ != 0) loop_.Unwatch(watch_);
  if (silenceTimer_ != 0) loop_.Cancel(silenceTimer_);
  if (writeTimer_ != 0) loop_.Cancel(writeTimer_);
}

void SlaveServer::OnReady(unsigned ready) {
  // A hang-up is also reported readable: the read takes what is left and tells how it ended.
  if (ready & EventLoop::kReadable) ReadAvailable((ready & EventLoop::kHangUp) != 0);
  if (watch_ != 0 && (ready & EventLoop::kWritable)) Flush();
  if (watch_ != 0 && (ready & EventLoop::kHangUp)) Gone("the line was hung up");
}

void SlaveServer::ReadAvailable(bool toEnd) {
  plans_.clear();
  const auto read = stream_.Read(toEnd, [this](const std::uint8_t* chunk, std::size_t size) {
    const auto arrived = loop_.Now();
    std::vector<ReplyPlan> plans = line_.markedInput
                                       ? engine_.Receive(marks_.Feed(chunk, size).bytes, arrived)
                                       : engine_.Receive(std::span(chunk, size), arrived);
    for (auto& plan : plans) plans_.push_back(std::move(plan));
  });
  // Replies are scheduled once the read is over: a write that finds the line gone ends it, and
  // nothing is read after that.
  for (const auto& plan : plans_) {
    if (watch_ == 0) return;
    Schedule(plan);
  }
  if (watch_ == 0) return;
  if (read.Gone()) {
    Gone(Failure("reading", read));
    return;
  }
  // Bytes of an unfinished request wait for the rest; a silence ends their chance.
  if (silenceTimer_ != 0) loop_.Cancel(silenceTimer_);
  silenceTimer_ = 0;
  if (engine_.HasPartial()) {
    silenceTimer_ = loop_.After(line_.silence, [this] {
      silenceTimer_ = 0;
      engine_.Silence();
    });
  }
}

void SlaveServer::Schedule(const ReplyPlan& plan) {
  // A reply never starts before the one ahead of it has gone out.
  auto due = std::max(plan.due, busyUntil_);
  const std::size_t size = plan.pieceSize == 0 ? plan.bytes.size() : plan.pieceSize;
  for (std::size_t at = 0; at < plan.bytes.size(); at += size) {
    const auto end = plan.bytes.begin() + static_cast<long>(std::min(at + size, plan.bytes.size()));
    output_.push_back({due, Bytes(plan.bytes.begin() + static_cast<long>(at), end)});
    busyUntil_ = due;
    due += kSplitPause;
  }
  Flush();
}

void SlaveServer::Flush() {
  if (writeTimer_ != 0) loop_.Cancel(writeTimer_);
  writeTimer_ = 0;
  bool blocked = false;
  while (!output_.empty() && output_.front().due <= loop_.Now()) {
    Bytes& bytes = output_.front().bytes;
    const auto written = stream_.Write(bytes.data(), bytes.size());
    if (written.Gone()) {
      Gone(Failure("writing", written));
      return;
    }
    if (written.bytes == 0) {
      blocked = true;
      break;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written.bytes));
    if (bytes.empty()) output_.pop_front();
  }
  if (blocked != wantWrite_) {
    wantWrite_ = blocked;
    loop_.ChangeWatch(watch_, EventLoop::kReadable | (blocked ? EventLoop::kWritable : 0u));
  }
  if (!blocked && !output_.empty()) {
    writeTimer_ = loop_.At(output_.front().due, [this] {
      writeTimer_ = 0;
      Flush();
    });
  }
}

void SlaveServer::Gone(const std::string& what) {
  if (watch_ != 0) loop_.Unwatch(watch_);
  watch_ = 0;
  if (silenceTimer_ != 0) loop_.Cancel(silenceTimer_);
  if (writeTimer_ != 0) loop_.Cancel(writeTimer_);
  silenceTimer_ = writeTimer_ = 0;
  output_.clear();
  if (onGone_) onGone_(what);
}

}  // namespace tolvane::slave
