// Serial devices joined as one RS-485 pair: every byte one device writes reaches every other at
// once, in order, as everyone on a bus hears everyone. Each device is a pty made here, its path
// opened by the program under test (a master, slaves, a listener); a relay thread carries the
// bytes. A device whose input is full loses what does not fit, as a deaf node would.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/Pty.h"

namespace tolvane::testing {

class PtyBus {
 public:
  // Throws std::runtime_error naming the failed call.
  explicit PtyBus(int devices);
  ~PtyBus();
  PtyBus(const PtyBus&) = delete;
  PtyBus& operator=(const PtyBus&) = delete;

  const std::string& Path(int device) const;

 private:
  void Relay();

  std::vector<std::unique_ptr<Pty>> devices_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace tolvane::testing
