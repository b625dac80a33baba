// A pseudo-terminal pair made by a test: the slave path stands in for a serial device, the master
// descriptor is the far end of the line that the test drives.
//
// The helper keeps a slave descriptor of its own open (until CloseSlave), so the far end never sees
// a hang-up while the code under test closes and reopens the device; that descriptor holds no
// lock. The slave starts in raw mode, so bytes written before the code under test sets the line
// pass unchanged. Reads wait with a bound and never sleep blindly.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "tolvane/platform/Checked.h"

namespace tolvane::testing {

class Pty {
 public:
  // Opens a new pair; throws std::runtime_error naming the failed call.
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // The device path of the slave side, e.g. /dev/pts/7.
  const std::string& SlavePath() const { return slavePath_; }
  // The far end; -1 once CloseMaster() ran.
  int MasterFd() const { return master_; }

  // Writes every byte to the far end (waits, bounded, while the pty buffer is full).
  void Write(const ByteBuffer& bytes);
  // Reads from the far end until `count` bytes have arrived or `bound` has passed; returns what
  // arrived (fewer than count means the bound passed or the line was hung up).
  ByteBuffer Read(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5));
  // Whatever arrives until the line has been quiet for `quiet` (at most `bound` in all).
  ByteBuffer ReadUntilQuiet(std::chrono::milliseconds quiet,
                            std::chrono::milliseconds bound = std::chrono::seconds(5));
  // Whether bytes wait at the far end within `bound`.
  bool WaitReadable(std::chrono::milliseconds bound);

  // Hangs up the line as an unplugged adapter would: the slave side sees POLLHUP and EIO.
  void CloseMaster();
  // Drops the helper's own slave descriptor.
  void CloseSlave();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace tolvane::testing
