/*
 * Writes to a descriptor without stalling the event loop. Write hands over what the system takes
 * at once; for the rest the caller gives WhenWritable a callback, which runs once and then has to
 * be given again. StandardStream and AppendStream get the descriptor and note whether it is a
 * regular file, for which the callback is simply posted to the loop instead of waiting on a watch.
 * The stream closes a descriptor of its own, so the standard one stays open.
 */
#include "tools/poll/DescriptorStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvane::tools {

namespace {

bool IsRegular(int fd, bool& empty) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  const bool regular = S_ISREG(info.st_mode);
  empty = !regular || info.st_size == 0;
  return regular;
}

}  // namespace

DescriptorStream::DescriptorStream(EventLoop& loop, int fd, bool alwaysWritable, int restoreFlags)
    : loop_(loop), fd_(fd), alwaysWritable_(alwaysWritable), restoreFlags_(restoreFlags) {}

DescriptorStream::~DescriptorStream() {
  *alive_ = false;
  // The watch goes before the descriptor it names is closed, and the flags are put back while fd_
  // still reaches the shared description.
  if (watch_ != 0) loop_.Unwatch(watch_);
  if (restoreFlags_ != -1) ::fcntl(fd_, F_SETFL, restoreFlags_);
  ::close(fd_);
}

poll::ByteStream::Result DescriptorStream::Write(std::string_view bytes) {
  Result result;
  while (true) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) {
      result.written = static_cast<std::size_t>(n);
      return result;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return result;
    result.state = errno == EPIPE ? Result::State::kClosed : Result::State::kFailed;
    result.error = std::strerror(errno);
    return result;
  }
}

void DescriptorStream::WhenWritable(std::function<void()> ready) {
  ready_ = std::move(ready);
  if (!ready_) {
    if (watch_ != 0) loop_.Unwatch(watch_);
    watch_ = 0;
    return;
  }
  const auto run = [this] {
    if (watch_ != 0) loop_.Unwatch(watch_);
    watch_ = 0;
    // ready_ is emptied before the call, so that the callback can call WhenWritable again without
    // its new request being lost. A second posted run finds it empty and does nothing.
    if (auto ready = std::exchange(ready_, {})) ready();
  };
  if (alwaysWritable_) {
    // No id is kept to take a posted run back, so it holds alive_ itself and looks at it before
    // touching the stream, which may be gone by then.
    loop_.Post([run, alive = alive_] {
      if (*alive) run();
    });
  } else if (watch_ == 0) {
    watch_ = loop_.Watch(fd_, EventLoop::kWritable, [run](unsigned) { run(); });
  }
}

std::unique_ptr<DescriptorStream> StandardStream(EventLoop& loop, int fd, bool& empty,
                                                 std::string& error) {
  const bool regular = IsRegular(fd, empty);
  int own = -1;
  if (regular) {
    // A file never blocks; its description is shared so that the shell's own writes to it after
    // ours go after them, at the offset they share.
    own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  } else {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }
  if (own >= 0) return std::make_unique<DescriptorStream>(loop, own, regular);
  // A socket cannot be opened again: its one description is made non-blocking while we run.
  own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  const int flags = ::fcntl(own, F_GETFL);
  if (flags < 0 || ::fcntl(own, F_SETFL, flags | O_NONBLOCK) < 0) {
    // Read before close, which may change errno.
    error = std::strerror(errno);
    ::close(own);
    return nullptr;
  }
  return std::make_unique<DescriptorStream>(loop, own, false, flags);
}

std::unique_ptr<DescriptorStream> AppendStream(EventLoop& loop, const std::string& path,
                                               bool& empty, std::string& error) {
  // O_NONBLOCK also matters to the open itself: a FIFO with no reader fails at once instead of
  // holding up the loop.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  const bool regular = IsRegular(fd, empty);
  return std::make_unique<DescriptorStream>(loop, fd, regular);
}

}  // namespace tolvane::tools
