/*
 * Copies what arrives on each pty master to the masters of all the other devices, on one thread.
 * The constructor makes the devices and a wake pipe before it starts that thread, and the
 * destructor writes a byte to the pipe to end it. The set of devices stays fixed in between, so
 * Relay uses them without a lock.
 */
#include "support/PtyBus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tolvane::testing {

PtyBus::PtyBus(int devices) {
  for (int i = 0; i < devices; ++i) devices_.push_back(std::make_unique<Pty>());
  if (::pipe2(wake_, O_CLOEXEC) < 0)
    throw std::runtime_error(std::string("PtyBus: pipe2: ") + std::strerror(errno));
  thread_ = std::thread([this] { Relay(); });
}

PtyBus::~PtyBus() {
  const char stop = 0;
  while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  // The thread must be done before the pipe closes here and the ptys close with the members, since
  // it polls them all.
  thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

const std::string& PtyBus::Path(int device) const {
  // at() throws std::out_of_range for a bad index; a negative one turns into a huge size and is
  // caught too.
  return devices_.at(static_cast<std::size_t>(device))->SlavePath();
}

void PtyBus::Relay() {
  // Slot 0 is the wake pipe and device i sits at i + 1, so three devices take four entries.
  std::vector<pollfd> fds(devices_.size() + 1);
  fds[0] = {wake_[0], POLLIN, 0};
  for (std::size_t i = 0; i < devices_.size(); ++i)
    fds[i + 1] = {devices_[i]->MasterFd(), POLLIN, 0};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the devices, so a stop is not held up by bytes still waiting.
    if (fds[0].revents) return;
    for (std::size_t from = 1; from < fds.size(); ++from) {
      if (fds[from].revents == 0) continue;
      std::uint8_t chunk[4096];
      const ssize_t n = ::read(fds[from].fd, chunk, sizeof chunk);
      if (n <= 0) continue;  // the helper's own descriptor keeps every device open: no hang-up
      for (std::size_t to = 1; to < fds.size(); ++to) {
        if (to == from) continue;
        // Non-blocking: what a full device does not take is lost.
        ssize_t done = 0;
        while (done < n) {
          const ssize_t w = ::write(fds[to].fd, chunk + done, static_cast<std::size_t>(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) break;
          done += w;
        }
      }
    }
  }
}

}  // namespace tolvane::testing
