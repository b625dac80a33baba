/*
 * Keeps descriptors and their poll-style events registered with an epoll instance and reports
 * which are ready. Set and Remove keep the table and the kernel in step; Wait collects the
 * kernel's events and adds what epoll cannot report: files it does not support and descriptors
 * that were not open. Each registration carries a serial number that comes back with its events
 * and tells it from an earlier one under the same descriptor number. An event with no matching
 * registration makes Wait rebuild the instance.
 */
#include "platform/posix/loop/EpollSet.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/loop/PollReadiness.h"

namespace tolvane::posix {

namespace {

using loop::RaiseLoopFailure;

// Serial 3 and descriptor 7 give 0x0000000300000007.
std::uint64_t Tag(int fd, std::uint32_t serial) {
  return (std::uint64_t{serial} << 32) | static_cast<std::uint32_t>(fd);
}

int TaggedFd(std::uint64_t tag) {
  return static_cast<int>(static_cast<std::uint32_t>(tag));
}

std::uint32_t TaggedSerial(std::uint64_t tag) {
  return static_cast<std::uint32_t>(tag >> 32);
}

// Hang-up and error need no bit here: epoll reports them unasked.
std::uint32_t EpollEvents(std::uint32_t pollEvents) {
  return ((pollEvents & POLLIN) ? EPOLLIN : 0u) | ((pollEvents & POLLOUT) ? EPOLLOUT : 0u);
}

std::uint32_t PollEventsOfEpoll(std::uint32_t epollEvents) {
  return ((epollEvents & EPOLLIN) ? POLLIN : 0u) | ((epollEvents & EPOLLOUT) ? POLLOUT : 0u) |
         ((epollEvents & EPOLLHUP) ? POLLHUP : 0u) | ((epollEvents & EPOLLERR) ? POLLERR : 0u);
}

int MakeInstance() {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) RaiseLoopFailure("epoll_create1");
  return fd;
}

}  // namespace

EpollSet::EpollSet() : epollFd_(MakeInstance()), events_(16) {}

EpollSet::~EpollSet() {
  ::close(epollFd_);
}

// Gives the registration a new serial and tells the kernel. False means the descriptor is not
// open: the caller must then leave it out of registrations_, and the next Wait reports it once as
// POLLNVAL.
bool EpollSet::Add(int fd, Registration& registration) {
  registration.serial = ++lastSerial_;
  registration.pollable = true;
  epoll_event event{EpollEvents(registration.events), {.u64 = Tag(fd, registration.serial)}};
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0) return true;
  // The same file under the same number, left from before it was closed and opened again.
  if (errno == EEXIST && ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) == 0) return true;
  // epoll refuses regular files and folders with EPERM; Wait reports these as ready for whatever
  // they are watched for.
  if (errno == EPERM) {
    registration.pollable = false;
    ++unpollable_;
    return true;
  }
  if (errno == EBADF) {
    notOpen_.push_back(fd);
    return false;
  }
  RaiseLoopFailure("epoll_ctl");
}

void EpollSet::Set(int fd, std::uint32_t events) {
  const auto found = registrations_.find(fd);
  if (found == registrations_.end()) {
    Registration fresh{events, 0, true};
    if (Add(fd, fresh)) registrations_.emplace(fd, fresh);
    return;
  }
  Registration& registration = found->second;
  if (registration.events == events) return;
  // The kernel does not know this one; Wait reads the events from here.
  if (!registration.pollable) {
    registration.events = events;
    return;
  }
  epoll_event event{EpollEvents(events), {.u64 = Tag(fd, registration.serial)}};
  if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) == 0) {
    registration.events = events;
    return;
  }
  if (errno != ENOENT && errno != EBADF) RaiseLoopFailure("epoll_ctl");
  // Closed since it was registered; under this number there may be another file now.
  Registration again{events, 0, true};
  // Erased first, so that no stale entry stays when Add returns false or throws.
  registrations_.erase(found);
  if (Add(fd, again)) registrations_.emplace(fd, again);
}

void EpollSet::Remove(int fd) {
  const auto found = registrations_.find(fd);
  if (found == registrations_.end()) return;
  if (found->second.pollable) {
    // Fails only for a descriptor closed meanwhile, whose registration went with it or lingers.
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  } else {
    --unpollable_;
  }
  registrations_.erase(found);
}

void EpollSet::Rebuild() {
  // Made before the old one is closed, so a failure here leaves the set as it was.
  const int fresh = MakeInstance();
  ::close(epollFd_);
  epollFd_ = fresh;
  // Add counts these afresh.
  unpollable_ = 0;
  for (auto it = registrations_.begin(); it != registrations_.end();) {
    it = Add(it->first, it->second) ? std::next(it) : registrations_.erase(it);
  }
}

// The span refers to ready_ and holds until the next Wait.
std::span<const EpollSet::Ready> EpollSet::Wait(std::chrono::nanoseconds timeout) {
  ready_.clear();
  // What only the set can report is there at once.
  if (unpollable_ > 0 || !notOpen_.empty()) timeout = std::chrono::nanoseconds::zero();
  if (timeout < std::chrono::nanoseconds::zero()) timeout = std::chrono::nanoseconds::zero();
  if (events_.size() <= registrations_.size()) events_.resize(registrations_.size() + 1);
  const int room = static_cast<int>(std::min<std::size_t>(events_.size(), INT_MAX));

  int n = -1;
  if (pwait2_) {
    // A timeout of 1.5 s becomes 1 s and 500000000 ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec limit{static_cast<time_t>(seconds.count()),
                         static_cast<long>((timeout - seconds).count())};
    n = ::epoll_pwait2(epollFd_, events_.data(), room, &limit, nullptr);
    if (n < 0 && errno == ENOSYS) pwait2_ = false;  // a kernel before 5.11
  }
  // Also reached in the call that just failed with ENOSYS, which then does its waiting here; later
  // calls come straight to it.
  if (!pwait2_) {
    // Rounded up: a wait never ends before the time asked for.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    n = ::epoll_wait(epollFd_, events_.data(), room,
                     static_cast<int>(std::min<long long>(ms, INT_MAX)));
  }
  if (n < 0) {
    if (errno != EINTR) RaiseLoopFailure("epoll_pwait2");
    // A signal ends the wait early without events; the set's own entries are still added below.
    n = 0;
  }

  bool lingering = false;
  for (int i = 0; i < n; ++i) {
    const int fd = TaggedFd(events_[static_cast<std::size_t>(i)].data.u64);
    const auto found = registrations_.find(fd);
    if (found == registrations_.end() ||
        found->second.serial != TaggedSerial(events_[static_cast<std::size_t>(i)].data.u64)) {
      lingering = true;
      continue;
    }
    ready_.push_back(Ready{fd, PollEventsOfEpoll(events_[static_cast<std::size_t>(i)].events)});
  }
  if (unpollable_ > 0) {
    for (const auto& [fd, registration] : registrations_) {
      const std::uint32_t always = registration.events & (POLLIN | POLLOUT);
      if (!registration.pollable && always != 0) ready_.push_back(Ready{fd, always});
    }
  }
  for (const int fd : notOpen_) ready_.push_back(Ready{fd, POLLNVAL});
  // Cleared before Rebuild, whose failed Adds put descriptors here for the next Wait.
  notOpen_.clear();
  // A closed descriptor's registration that another descriptor keeps alive cannot be removed
  // by its number any more, and left alone it would be reported on every wait.
  if (lingering) Rebuild();
  return ready_;
}

}  // namespace tolvane::posix
