// A non-blocking descriptor read and written the same way whatever opened it (a tty, a socket,
// the master side of a pty): an interrupted call is retried, one that would block is an answer,
// and the far end going (a zero-byte read) is told apart from a failure (EIO after a hang-up, a
// reset connection). Each kind of line only opens and closes its descriptor; every call goes
// through the Syscalls seam, so that a test can interrupt or shorten any of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix/Syscalls.h"
#include "tolvane/platform/port/ByteSource.h"

namespace tolvane::posix {

class Stream {
 public:
  // A socket is written with send(2), so that a peer that has gone raises no SIGPIPE.
  enum class Kind { Terminal, Socket };
  // How a read or a write left the stream.
  enum class End { Open, Closed, Failed };
  struct Result {
    std::size_t bytes = 0;  // read or written
    End end = End::Open;
    int error = 0;  // errno, when Failed
    bool Gone() const { return end != End::Open; }
  };
  // The most one read of the kernel asks for.
  static constexpr std::size_t kChunk = 4096;

  Stream() = default;
  Stream(Syscalls& calls, int fd, Kind kind) : calls_(&calls), fd_(fd), kind_(kind) {}

  int Fd() const { return fd_; }

  // Reads what is there, handing each chunk to take(const std::uint8_t*, std::size_t) as it
  // comes. Stops when a read would block or comes back short (that was all; the loop's readiness
  // tells of more) or after `limit` bytes, unless `toEnd`, which reads on until a read would
  // block or the stream ends.
  template <typename Take>
  Result Read(bool toEnd, Take&& take, std::size_t limit = port::kReadLimit) {
    Result result;
    std::uint8_t chunk[kChunk];
    std::size_t got = 0;
    while (ReadChunk(chunk, got, result)) {
      take(static_cast<const std::uint8_t*>(chunk), got);
      result.bytes += got;
      if (!toEnd && (got < kChunk || result.bytes >= limit)) break;
    }
    return result;
  }

  // Writes what the descriptor takes now of `size` bytes, in one call: 0 bytes when it would
  // block.
  Result Write(const std::uint8_t* bytes, std::size_t size);

 private:
  // One read into `chunk`: true with `got` bytes, else false with how the stream was left.
  bool ReadChunk(std::uint8_t* chunk, std::size_t& got, Result& result);

  Syscalls* calls_ = nullptr;
  int fd_ = -1;
  Kind kind_ = Kind::Terminal;
};

}  // namespace tolvane::posix
