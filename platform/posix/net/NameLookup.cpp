/*
 * Runs the blocking lookup on a detached thread that stores its answer under a mutex, then signals
 * an eventfd for the owner to poll.
 */
#include "platform/posix/net/NameLookup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace tolvane::posix {

struct NameLookup::Shared {
  Shared() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~Shared() { ::close(wake); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  const int wake;
  mutable std::mutex mutex;
  bool done = false;
  AddressList result;
};

NameLookup::NameLookup(const std::string& host, std::uint16_t port, bool passive)
    : shared_(std::make_shared<Shared>()) {
  // Host, port and state are captured by value, since the thread may outlive the caller's
  // arguments and the NameLookup itself.
  std::thread([shared = shared_, host, port, passive] {
    AddressList found = LookUpAddresses(host, port, passive);
    {
      const std::lock_guard<std::mutex> lock(shared->mutex);
      shared->result = std::move(found);
      shared->done = true;
    }
    // Cannot fail: the counter was 0 and nobody else writes it.
    const std::uint64_t one = 1;
    // Written after done is set, so an owner woken by it does not get "still looking"; nothing
    // here reads the counter back, so Fd() stays readable.
    [[maybe_unused]] const auto written = ::write(shared->wake, &one, sizeof one);
  }).detach();
}

int NameLookup::Fd() const {
  return shared_->wake;
}

AddressList NameLookup::Result() const {
  const std::lock_guard<std::mutex> lock(shared_->mutex);
  if (!shared_->done) return {{}, "still looking"};
  return shared_->result;
}

}  // namespace tolvane::posix
