// ser2net 4, the serial device server Debian ships, run by a test as a device server in front of
// a serial device path: its YAML config written to a folder of the test, each accepter on a free
// port of 127.0.0.1, in the foreground (-n) with no UUCP lock (-u, so no lock directory is needed
// and a plain user can run it) and its pid file in that folder (-P). Ended with the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"

namespace tolvane::testing {

class Ser2net {
 public:
  enum class Kind { Rfc2217, RawTcp };
  struct Accepter {
    Kind kind;
    std::string device;                // the path it serves
    std::string settings = "9600n81";  // the line until a client sets it
  };

  // Throws std::runtime_error, with ser2net's own words, when it does not listen within a bound.
  Ser2net(const std::string& program, const std::vector<Accepter>& accepters);
  ~Ser2net();
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  // Where accepter `index` listens.
  std::uint16_t Port(std::size_t index) const { return ports_.at(index); }
  // rfc2217://127.0.0.1:PORT or tcp://127.0.0.1:PORT.
  std::string Spec(std::size_t index) const;
  // The config as written, for failure messages.
  const std::string& Config() const { return config_; }

 private:
  ScratchFolder folder_{"ser2net"};
  std::vector<Kind> kinds_;
  std::vector<std::uint16_t> ports_;
  std::string config_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace tolvane::testing
