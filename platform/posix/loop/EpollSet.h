// The epoll loop's descriptors as the kernel keeps them: an epoll instance, level-triggered, that
// answers as poll(2) would. A wait costs what the ready descriptors cost, not what every watched
// one does, and a registration lasts until it changes instead of being passed on every wait.
//
// Where epoll and poll differ, the set makes up poll's answer: a descriptor that is not open
// when it is registered is reported POLLNVAL once and forgotten; one that epoll refuses (a
// regular file, /dev/null) is ready on every wait for what it is watched for, as poll says.
// A descriptor closed while registered is forgotten by the kernel without a word, or lingers
// when another descriptor keeps its file open; what lingers is noticed on its first report and
// cleared by making the instance anew.
#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace tolvane::posix {

class EpollSet {
 public:
  // One descriptor's readiness as poll(2) gives it: POLLIN, POLLOUT, POLLHUP, POLLERR, POLLNVAL.
  struct Ready {
    int fd;
    std::uint32_t revents;
  };

  // Raises kLoopFailure when the instance cannot be made.
  EpollSet();
  ~EpollSet();
  EpollSet(const EpollSet&) = delete;
  EpollSet& operator=(const EpollSet&) = delete;

  // Watches fd for `events` (POLLIN and/or POLLOUT; hang-ups and errors always), or changes
  // what it is watched for. Raises kLoopFailure when the kernel is out of room.
  void Set(int fd, std::uint32_t events);
  void Remove(int fd);

  // Waits at most `timeout` (no time: only looks) and says what is ready. The answer lasts until
  // the next call; an interrupted wait answers nothing.
  std::span<const Ready> Wait(std::chrono::nanoseconds timeout);

 private:
  struct Registration {
    std::uint32_t events;
    std::uint32_t serial;  // told apart from a closed descriptor's lingering registration
    bool pollable;         // false: epoll refused it, and it is always ready
  };

  // Registers with the kernel; false when fd is not open (then it is reported and forgotten).
  bool Add(int fd, Registration& registration);
  void Rebuild();

  int epollFd_ = -1;
  std::uint32_t lastSerial_ = 0;
  std::unordered_map<int, Registration> registrations_;
  std::size_t unpollable_ = 0;  // registrations that are always ready
  std::vector<int> notOpen_;    // reported POLLNVAL by the next wait
  std::vector<epoll_event> events_;
  std::vector<Ready> ready_;
  bool pwait2_ = true;  // epoll_pwait2 (nanosecond timeouts) is there; else milliseconds
};

}  // namespace tolvane::posix
