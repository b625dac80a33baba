// A host name looked up on a helper thread of its own, so that no loop waits for the system's
// resolver: Fd() turns readable once the answer is in. Destroying the lookup abandons it at any
// time: the thread shares nothing with it but one state, freed by the last of the two, so a late
// answer touches nothing freed and writes to a descriptor that is still its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/posix/net/SocketAddress.h"

namespace tolvane::posix {

class NameLookup {
 public:
  // Throws std::system_error when no thread or descriptor can be had.
  NameLookup(const std::string& host, std::uint16_t port, bool passive);
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  // Readable once Result() holds the answer.
  int Fd() const;
  // The addresses found, or none and why; none and "still looking" until Fd() is readable.
  AddressList Result() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tolvane::posix
