// Two pseudo-terminal pairs joined back to back by a relay thread, so that two programs that each
// open a serial device by path can talk: one opens PeerPath(), the other ControlPath(). Every byte
// is copied unchanged, in order, and noted in a transcript for failure messages.
#pragma once

#include <termios.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/Pty.h"

namespace tolvane::testing {

class PtyRelay {
 public:
  // Throws std::runtime_error naming the failed call.
  PtyRelay();
  ~PtyRelay();
  PtyRelay(const PtyRelay&) = delete;
  PtyRelay& operator=(const PtyRelay&) = delete;

  const std::string& PeerPath() const { return peer_.SlavePath(); }
  const std::string& ControlPath() const { return control_.SlavePath(); }
  // The line settings of ControlPath() as whoever opened it last set them (the kernel keeps one
  // set per pair). A pty keeps the rate, odd parity and the stop bits; it clears the parity
  // enable and the data size (8 data bits always), or refuses them on some kernels.
  termios ControlLine() const;

  // What passed so far, one line per piece: "control> 01 03 ..." or "peer> 01 03 ...".
  std::string Transcript() const;
  void ClearTranscript();

 private:
  void Relay();
  void Note(const char* from, const std::uint8_t* data, std::size_t size);

  Pty peer_;
  Pty control_;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::string transcript_;
  std::thread thread_;
};

}  // namespace tolvane::testing
