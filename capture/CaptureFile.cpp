/*
 * Carries frames from the loop's thread to a pcapng file through two buffers. Add appends a packet
 * block to staged_, HandOver moves staged_ into queued_ under the mutex, and Write, on its own
 * thread, swaps queued_ out and writes it with the lock released. Write failures and the first
 * drop reach the error sink through Tell, which posts to the loop. The destructor hands over the
 * last frames, queues the statistics and joins the writer before it closes the file.
 */
#include "capture/CaptureFile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <utility>

#include "tolvane/Version.h"

namespace tolvane::capture {

namespace {

std::string Reason(int error) {
  return std::strerror(error);
}

// Whether every byte went; errno tells why not.
bool WriteAll(int fd, const ByteBuffer& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for the caller's message.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CaptureFile::CaptureFile(EventLoop& loop, const std::string& path, const std::string& interfaceName,
                         ErrorSink error)
    : CaptureFile(loop, path, std::vector<std::string>{interfaceName}, std::move(error)) {}

CaptureFile::CaptureFile(EventLoop& loop, const std::string& path,
                         const std::vector<std::string>& interfaceNames, ErrorSink error)
    : loop_(loop),
      error_(std::move(error)),
      stagedFrames_(std::max<std::size_t>(interfaceNames.size(), 1)),
      dropped_(stagedFrames_.size()) {
  using namespace std::chrono;
  // The offset is taken once, so a later change of the wall clock does not disturb the spacing of
  // packets. If the wall clock reads 1000 s while the loop's reads 40 s, the offset is 960 s and a
  // frame at loop time 41 s is stamped 1001 s.
  epochNanos_ = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() -
                duration_cast<nanoseconds>(loop_.Now().time_since_epoch()).count();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    failed_ = true;
    if (error_) error_("cannot open: " + Reason(errno) + "; nothing is captured");
    return;
  }
  AppendSectionHeader(queued_, "tolvane " + std::string(kVersion));
  for (const std::string& name : interfaceNames) AppendInterface(queued_, kLinkTypeUser0, name);
  if (interfaceNames.empty()) AppendInterface(queued_, kLinkTypeUser0, "");
  // Started last: until here queued_ can be filled without the lock, and the header and interface
  // blocks are sure to precede every packet.
  writer_ = std::thread([this] { Write(); });
}

CaptureFile::~CaptureFile() {
  // Must come before the statistics are queued, as this hand-over may still add packets or raise
  // the drop counts.
  if (writer_.joinable()) HandOver();
  if (handOverTimer_ != 0) loop_.Cancel(handOverTimer_);
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      if (!failed_) {
        for (std::uint32_t i = 0; i < dropped_.size(); ++i) {
          AppendStatistics(queued_, i, Nanoseconds(loop_.Now()), dropped_[i]);
        }
      }
      stop_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  // Posted calls of Tell may still wait in the loop, which outlives this object; from here on they
  // find alive_ gone and return without touching a member.
  alive_.reset();
  // What the writer found that no loop turn has told yet.
  if (!untold_.empty() && error_) error_(untold_);
  if (Dropped() > 0 && error_) error_(std::to_string(Dropped()) + " frames were dropped");
}

std::uint64_t CaptureFile::Dropped() const {
  return std::accumulate(dropped_.begin(), dropped_.end(), std::uint64_t{0});
}

std::uint64_t CaptureFile::Nanoseconds(EventLoop::TimePoint time) const {
  using namespace std::chrono;
  const std::int64_t nanos =
      epochNanos_ + duration_cast<nanoseconds>(time.time_since_epoch()).count();
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

void CaptureFile::Add(const port::Frame& frame, std::uint32_t interface) {
  Add(frame, frame.transmitted ? Direction::kOutbound : Direction::kInbound, interface);
}

void CaptureFile::Add(const port::Frame& frame, Direction direction, std::uint32_t interface) {
  // A packet of an interface the file does not describe would make the whole file unreadable.
  if (failed_.load(std::memory_order_relaxed) || interface >= stagedFrames_.size()) return;
  AppendPacket(staged_, interface, Nanoseconds(frame.first), direction, frame.bytes);
  ++stagedFrames_[interface];
  // With the last hand-over at 0 ms, a frame at 60 ms sets the timer for 200 ms; a frame at 120 ms
  // then hands both over and cancels the timer.
  if (staged_.size() >= kHandOver || frame.first >= handedOver_ + kFlushInterval) {
    HandOver();
  } else if (handOverTimer_ == 0) {
    // For the last frames of a burst; on a busy line a frame hands over first.
    handOverTimer_ = loop_.At(handedOver_ + 2 * kFlushInterval, [this] {
      handOverTimer_ = 0;
      HandOver();
    });
  }
}

void CaptureFile::HandOver() {
  if (handOverTimer_ != 0) loop_.Cancel(handOverTimer_);
  handOverTimer_ = 0;
  handedOver_ = loop_.Now();
  if (staged_.empty()) return;
  bool wake = false;
  bool dropped = false;
  {
    std::lock_guard lock(mutex_);
    // A batch is taken or dropped whole, so no block is ever cut. Bytes the writer has already
    // swapped out no longer count toward the limit.
    if (queued_.size() + staged_.size() > kQueueLimit) {
      dropped = true;
    } else if (queued_.empty()) {
      queued_.swap(staged_);
      // The writer sleeps only while queued_ is empty, so adding to a queue that already holds
      // something needs no wake-up.
      wake = true;
    } else {
      queued_.insert(queued_.end(), staged_.begin(), staged_.end());
    }
  }
  if (wake) wake_.notify_one();
  for (std::size_t i = 0; i < stagedFrames_.size(); ++i) {
    if (dropped) dropped_[i] += stagedFrames_[i];
    stagedFrames_[i] = 0;
  }
  staged_.clear();
  if (dropped && !dropTold_) {
    dropTold_ = true;
    Tell("the disk cannot keep up; frames are dropped");
  }
}

port::FrameSink CaptureFile::Sink(std::uint32_t interface) {
  return [this, interface](const port::Frame& frame) { Add(frame, interface); };
}

// Tells `what` on the loop's thread; from the writer's thread it waits in untold_ until a loop
// turn (or the destructor) takes it.
void CaptureFile::Tell(const std::string& what) {
  {
    std::lock_guard lock(mutex_);
    untold_ = what;
  }
  loop_.Post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    std::string what;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock but told after it, so the sink never holds up the writer. A
      // second posted call finds the text empty and tells nothing.
      what.swap(untold_);
    }
    if (!what.empty() && error_) error_(what);
  });
}

void CaptureFile::Write() {
  // Signals are the program's to take on its loop (a stop on SIGTERM); delivered to this thread
  // they would end the process instead.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  ByteBuffer writing;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
    writing.swap(queued_);
    // Read under the same lock as the batch. The destructor queues the statistics and sets stop_
    // together, so a batch taken with stop_ set includes them, and the thread ends only after
    // handling it.
    const bool stopping = stop_;
    lock.unlock();
    if (!writing.empty() && !failed_ && !WriteAll(fd_, writing)) {
      // The thread stays until stop_ is set; batches still queued are taken and discarded, while
      // Add stages nothing more.
      failed_ = true;
      Tell("cannot write: " + Reason(errno) + "; the file holds the frames before");
    }
    writing.clear();
    lock.lock();
    if (stopping && queued_.empty()) return;
  }
}

}  // namespace tolvane::capture
