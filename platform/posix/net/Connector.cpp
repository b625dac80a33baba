/*
 * Runs one connection attempt as a chain of loop handlers: Begin gets the addresses at once or
 * through a lookup, TryNext starts a connect, and Answered either finishes or goes back to TryNext
 * for the next address. One timer for the whole attempt runs beside the chain and can end it at
 * any step. Each way to an outcome ends in Finish, which clears whatever is still pending before
 * it reports.
 */
#include "platform/posix/net/Connector.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

namespace tolvane::posix {

Connector::Connector(EventLoop& loop, Syscalls& calls, std::string host, std::uint16_t port,
                     std::chrono::milliseconds bound, Done done)
    : loop_(loop),
      calls_(calls),
      host_(std::move(host)),
      port_(port),
      bound_(bound),
      done_(std::move(done)) {
  const auto now = loop_.Now();
  // Both timers' handlers zero their id first, so that Drop, reached from them through Finish,
  // does not cancel a timer that has already fired.
  deadline_ = loop_.At(now + bound_, [this] {
    deadline_ = 0;
    TimedOut();
  });
  begin_ = loop_.At(now, [this] {
    begin_ = 0;
    Begin();
  });
}

Connector::~Connector() {
  Drop();
}

void Connector::Drop() {
  if (begin_) loop_.Cancel(begin_);
  if (deadline_) loop_.Cancel(deadline_);
  // The watch goes before the descriptor it is on, be it the socket or the lookup's own.
  if (watch_) loop_.Unwatch(watch_);
  begin_ = deadline_ = watch_ = 0;
  if (fd_ >= 0) calls_.Close(fd_);
  fd_ = -1;
  lookup_.reset();
}

void Connector::Begin() {
  if (auto numeric = NumericAddresses(host_, port_, false)) {
    addresses_ = std::move(numeric->list);
    if (addresses_.empty()) return Finish(-1, numeric->error);
    return TryNext();
  }
  try {
    lookup_ = std::make_unique<NameLookup>(host_, port_, false);
    watch_ = loop_.Watch(lookup_->Fd(), EventLoop::kReadable, [this](unsigned) { LookedUp(); });
  } catch (const std::exception& failure) {
    Finish(-1, "cannot resolve " + host_ + ": " + failure.what());
  }
}

void Connector::LookedUp() {
  AddressList found = lookup_->Result();
  loop_.Unwatch(watch_);
  watch_ = 0;
  // With the lookup gone, a later timeout is told as a missing connection, not as a name that did
  // not resolve.
  lookup_.reset();
  addresses_ = std::move(found.list);
  if (addresses_.empty()) return Finish(-1, found.error);
  TryNext();
}

void Connector::TryNext() {
  while (next_ < addresses_.size()) {
    // Advanced before the attempt, so Answered and TimedOut find the address being tried at next_
    // - 1.
    const SocketAddress& address = addresses_[next_++];
    fd_ = calls_.Socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      Refused(address, std::strerror(errno));
      continue;
    }
    if (calls_.Connect(fd_, address.Get(), address.length) == 0) return Finish(fd_, "");
    // Interrupted, a non-blocking connect goes on as if it had said so.
    if (errno == EINPROGRESS || errno == EINTR) {
      try {
        watch_ = loop_.Watch(fd_, EventLoop::kReadable | EventLoop::kWritable,
                             [this](unsigned) { Answered(); });
      } catch (const std::exception& failure) {
        // The socket is still in fd_, so Finish closes it through Drop.
        return Finish(-1, failure.what());
      }
      return;
    }
    Refused(address, std::strerror(errno));
  }
  Finish(-1, reasons_);
}

void Connector::Answered() {
  loop_.Unwatch(watch_);
  watch_ = 0;
  int error = 0;
  // When the query itself fails, its errno serves as the reason for moving on.
  if (calls_.SocketError(fd_, error) != 0) error = errno;
  if (error == 0) return Finish(fd_, "");
  Refused(addresses_[next_ - 1], std::strerror(error));
  TryNext();
}

void Connector::Refused(const SocketAddress& address, const std::string& why) {
  if (fd_ >= 0) calls_.Close(fd_);
  fd_ = -1;
  if (!reasons_.empty()) reasons_ += "; ";
  reasons_ += addresses_.size() > 1 ? FormatAddress(address) + ": " + why : why;
}

void Connector::TimedOut() {
  const std::string within = " within " + std::to_string(bound_.count()) + " ms";
  if (lookup_) return Finish(-1, "cannot resolve " + host_ + within);
  const std::string why = "no connection" + within;
  if (addresses_.size() > 1 && next_ > 0) {
    // The address being tried when the time ran out is named as the others are.
    const SocketAddress& address = addresses_[next_ - 1];
    return Finish(-1,
                  (reasons_.empty() ? "" : reasons_ + "; ") + FormatAddress(address) + ": " + why);
  }
  Finish(-1, why);
}

void Connector::Finish(int fd, std::string failure) {
  if (fd >= 0) fd_ = -1;  // the caller's from now on
  Drop();
  // The caller may destroy the connector from inside: nothing here is touched after.
  const Done done = std::move(done_);
  // Called from a local, so the callback and its captures outlive a connector destroyed inside it,
  // as TcpSource's callback does.
  done(fd, failure);
}

}  // namespace tolvane::posix
