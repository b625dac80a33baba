// The round trips' far end: the libmodbus slave behind a relayed pty, its holding registers 0 to
// 9 set to 1 to 10.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "support/PeerProcess.h"
#include "support/PtyRelay.h"

namespace tolvane::bench {

struct LibmodbusSlave {
  testing::PtyRelay relay;
  testing::PeerProcess peer{{TOLVANE_LIBMODBUS_SLAVE, relay.PeerPath()}};

  // False, having said so on standard error, when the slave did not start.
  bool Ready() {
    using namespace std::chrono_literals;
    if (peer.ReadLine(20s).value_or("") == "ready" &&
        peer.Ask("set hr 0 1 2 3 4 5 6 7 8 9 10") == "ok") {
      return true;
    }
    std::fprintf(stderr, "the libmodbus slave did not start\n");
    return false;
  }
  std::string ControlPath() const { return relay.ControlPath(); }
};

}  // namespace tolvane::bench
