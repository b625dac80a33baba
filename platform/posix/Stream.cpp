#include "platform/posix/Stream.h"

#include <cerrno>

namespace tolvane::posix {

namespace {

// One call of the kernel's, retried while interrupted: the bytes it moved, or none and how it left
// the stream: open when it would block, else closed (it moved nothing) or failed.
template <typename Call>
Stream::Result Once(Call call) {
  Stream::Result result;
  for (;;) {
    const ssize_t n = call();
    if (n > 0) {
      result.bytes = static_cast<std::size_t>(n);
      return result;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return result;
    result.end = n == 0 ? Stream::End::Closed : Stream::End::Failed;
    result.error = n == 0 ? 0 : errno;
    return result;
  }
}

}  // namespace

bool Stream::ReadChunk(std::uint8_t* chunk, std::size_t& got, Result& result) {
  const Result read = Once([&] { return calls_->Read(fd_, chunk, kChunk); });
  got = read.bytes;
  result.end = read.end;
  result.error = read.error;
  return got > 0;
}

Stream::Result Stream::Write(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return {};
  // A write that takes nothing without blocking finds the line as good as gone.
  return Once([&] {
    return kind_ == Kind::Socket ? calls_->Send(fd_, bytes, size) : calls_->Write(fd_, bytes, size);
  });
}

}  // namespace tolvane::posix
