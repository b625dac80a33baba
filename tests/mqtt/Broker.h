// Debian's mosquitto for the broker tests and benchmarks: run as a child on a free port of the
// loopback, with a config, certificates (made with openssl: a CA, the broker's certificate, a
// client certificate, and a CA that signed none of them) and a password file (made with
// mosquitto_passwd) in a scratch folder. A plain listener on a second port serves the tests' own
// clients (mosquitto_sub, mosquitto_pub) whatever the first one asks.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"

namespace tolvane::testing {

struct BrokerConfig {
  bool tls = false;                                        // the first listener speaks TLS
  bool requireCertificate = false;                         // ... and wants a client certificate
  std::string serverNames = "DNS:localhost,IP:127.0.0.1";  // in the broker's certificate
  std::vector<std::pair<std::string, std::string>> users;  // none: anyone may connect
  std::string acl;                                         // acl_file lines; none: no ACL
  bool persistence = false;  // sessions and retained messages kept over a restart
};

class Broker {
 public:
  // Writes everything and starts the broker; throws std::runtime_error with the broker's log when
  // it does not listen within 10 s.
  Broker(ScratchFolder& folder, BrokerConfig config);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Stops it (SIGTERM: it saves what it persists) and starts it again on the same ports.
  void Stop();
  void Start();

  int Port() const { return port_; }            // the listener under test
  int PlainPort() const { return plainPort_; }  // the tests' own
  std::string Url() const;                      // mqtt[s]://127.0.0.1:PORT
  std::string CaFile() const { return folder_.Path("ca.pem"); }
  std::string OtherCaFile() const { return folder_.Path("other-ca.pem"); }
  std::string ClientCertFile() const { return folder_.Path("client.pem"); }
  std::string ClientKeyFile() const { return folder_.Path("client.key"); }
  std::string Log() const { return folder_.Read("broker.log"); }
  int Pid() const;

  // A file of its own in the folder holding `password` (mode 0600), for password_file.
  std::string PasswordFile(const std::string& name, const std::string& password) const;

 private:
  void MakeCertificates() const;
  void WriteConfig() const;

  ScratchFolder& folder_;
  BrokerConfig config_;
  int port_ = 0;
  int plainPort_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// A port of the loopback that nothing listens on now.
int FreePort();

// Waits until 127.0.0.1:port accepts a connection; false when it has not by the deadline.
bool WaitForListener(int port, std::chrono::milliseconds bound);

}  // namespace tolvane::testing
