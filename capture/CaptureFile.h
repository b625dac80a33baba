// A pcapng capture file of one or more interfaces of link type DLT_USER0 (a poller's lines, each
// its own), one packet per frame, fed on
// the loop's thread and written by a thread of its own. A regular file takes no non-blocking
// writes (a slow disk or a network mount would hold the loop inside write), so the loop only
// lays each frame's block into a buffer of its own, and hands the buffer to the writer under a
// lock with the first frame kFlushInterval after the last hand-over (or once it holds kHandOver
// bytes), or by a timer when no frame comes: a frame costs the loop no lock and no system call,
// and a busy line no timer that wakes it. The writer writes whole blocks in order, so a copy taken
// at any moment, or a file cut short by a full disk, reads up to its last whole block.
//
// Nothing here stops the caller: a file that cannot be opened or written, and a writer that the
// disk cannot keep up with (more than kQueueLimit bytes waiting), are each told once to the error
// sink on the loop's thread; the capture then stops, or drops frames and counts them in the
// file's statistics block, and the program goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/Pcapng.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/port/Frame.h"
#include "tolvane/platform/port/SerialPort.h"

namespace tolvane::capture {

// How long frames gather on the loop's side; the last of a burst waits at most twice as long.
inline constexpr std::chrono::milliseconds kFlushInterval{100};
// The writer has the loop's blocks as soon as they hold this many bytes.
inline constexpr std::size_t kHandOver = 64 << 10;
// Blocks the writer has not written beyond this many bytes: what comes then is dropped.
inline constexpr std::size_t kQueueLimit = 4 << 20;

class CaptureFile {
 public:
  using ErrorSink = std::function<void(const std::string& what)>;

  // Creates or empties `path` and writes the section header and the interface (`interfaceName`
  // may be empty). A file that cannot be opened is told to `error` at once, and nothing is
  // captured. The loop outlives the file.
  CaptureFile(EventLoop& loop, const std::string& path, const std::string& interfaceName,
              ErrorSink error);
  // The same with interfaces 0, 1... named in order (at least one).
  CaptureFile(EventLoop& loop, const std::string& path,
              const std::vector<std::string>& interfaceNames, ErrorSink error);
  // Writes what is queued and the statistics block, and closes the file.
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // A frame as this side saw it: transmitted frames outbound, received ones inbound.
  void Add(const port::Frame& frame, std::uint32_t interface = 0);
  // A frame whose direction the caller decides (a monitor sends nothing of its own).
  void Add(const port::Frame& frame, Direction direction, std::uint32_t interface = 0);
  // A sink that adds every frame to `interface`, for a port or a simulator; valid while the file
  // is.
  port::FrameSink Sink(std::uint32_t interface = 0);
  // Captures every frame `port` writes or receives from now on.
  void Attach(port::SerialPort& port, std::uint32_t interface = 0) { port.Frames(Sink(interface)); }

  // Frames dropped so far because the writer was too far behind, of every interface.
  std::uint64_t Dropped() const;

 private:
  void HandOver();
  void Write();
  void Tell(const std::string& what);
  std::uint64_t Nanoseconds(EventLoop::TimePoint time) const;

  EventLoop& loop_;
  ErrorSink error_;
  int fd_ = -1;
  // The wall clock at the loop's epoch, in nanoseconds: packet times follow the loop's clock.
  std::int64_t epochNanos_ = 0;

  // The loop's side.
  ByteBuffer staged_;
  std::vector<std::uint64_t> stagedFrames_;  // by interface
  EventLoop::Id handOverTimer_ = 0;
  EventLoop::TimePoint handedOver_{};
  std::vector<std::uint64_t> dropped_;  // by interface
  bool dropTold_ = false;

  // Shared with the writer.
  std::mutex mutex_;
  std::condition_variable wake_;
  ByteBuffer queued_;
  bool stop_ = false;
  std::string untold_;  // what went wrong on the writer's thread, not told yet
  std::atomic<bool> failed_{false};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::thread writer_;
};

}  // namespace tolvane::capture
