/*
 * Collects what each wakeup reads in pending_ and passes on every complete line, so a line split
 * over several reads arrives in one piece.
 */
#include "tools/run/LineFeeder.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tolvane::tools {

LineFeeder::LineFeeder(EventLoop& loop, int fd, LineHandler line, std::function<void()> ended)
    : loop_(loop), fd_(fd), line_(std::move(line)), ended_(std::move(ended)) {
  watch_ = loop_.Watch(fd_, EventLoop::kReadable, [this](unsigned) { OnReadable(); });
}

LineFeeder::~LineFeeder() {
  loop_.Unwatch(watch_);
}

void LineFeeder::OnReadable() {
  char chunk[4096];
  const ssize_t n = ::read(fd_, chunk, sizeof chunk);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n > 0) {
    pending_.append(chunk, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = pending_.find('\n')) != std::string::npos) {
      const std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      line_(line);
    }
    return;
  }
  // End of input; a terminal that went away (EIO) ends it too.
  loop_.Unwatch(watch_);
  watch_ = 0;
  // The exchange empties pending_ before the handler runs. The unfinished last line goes out
  // before ended_, so the owner hears of the end after all the text.
  if (!pending_.empty()) line_(std::exchange(pending_, {}));
  ended_();
}

}  // namespace tolvane::tools
