// A relay between one TCP client and a server on the loopback interface, for tests that cut a
// connection mid-query: it listens on a free port of 127.0.0.1, connects each client it accepts
// to the server at `upstream` and copies every byte unchanged both ways, one client at a time,
// noting what passed in a transcript for failure messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "support/Loopback.h"

namespace tolvane::testing {

class TcpRelay {
 public:
  // Throws std::runtime_error naming the failed call.
  explicit TcpRelay(std::uint16_t upstream);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  // tcp://127.0.0.1:PORT, where clients connect.
  std::string Spec() const { return listener_.Spec(); }
  std::uint16_t Port() const { return listener_.Port(); }
  // The next bytes the client sends are not passed on: the relay ends both connections instead,
  // the client's with a reset when `reset`, else with an orderly close.
  void CutAtNextRequest(bool reset = false);
  // How many connections have been cut so far.
  int Cuts() const { return cuts_; }

  // What passed so far, one line per piece: "client> 01 03 ..." or "server> ...".
  std::string Transcript() const;
  void ClearTranscript();

 private:
  void Relay();
  void Note(const char* from, const std::uint8_t* data, std::size_t size);

  LoopbackListener listener_;
  std::uint16_t upstream_;
  int wake_[2] = {-1, -1};
  std::atomic<int> cutMode_{0};  // 0 none, 1 close, 2 reset
  std::atomic<int> cuts_{0};
  mutable std::mutex mutex_;
  std::string transcript_;
  std::thread thread_;
};

}  // namespace tolvane::testing
