/*
 * Fills a scratch folder with what a mosquitto process needs, starts the process and waits until
 * both of its listeners accept connections. The constructor fixes the order: ports first, since
 * the config names them, then certificates, password file and ACL, then the config that points at
 * them, and the process last. Stop and Start leave those files and ports alone, so a restarted
 * broker is reached at the same address with the same credentials.
 */
#include "mqtt/Broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/Shell.h"

namespace tolvane::testing {

namespace {

using namespace std::chrono_literals;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Binding to port 0 makes the kernel pick a port, and getsockname reads back which one. The socket
// is closed before returning, so the number is not reserved: the caller's listener is to bind it
// soon.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool WaitForListener(int port, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The test comes after the attempt, so even a bound of zero tries once.
  do {
    // A new socket for each attempt: POSIX leaves a socket's state unspecified after a failed
    // connect.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(20ms);  // polling a port: there is nothing to wait on
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

Broker::Broker(ScratchFolder& folder, BrokerConfig config)
    : folder_(folder), config_(std::move(config)), port_(FreePort()), plainPort_(FreePort()) {
  MakeCertificates();
  if (!config_.users.empty()) {
    const std::string file = folder_.Path("passwd");
    // -c creates the password file and would overwrite an existing one, so the first user alone
    // gets it. With admin and gw1, the first command creates the file with admin and the second
    // adds gw1 to it.
    bool first = true;
    for (const auto& [user, password] : config_.users) {
      RunShellOrThrow(std::string(TOLVANE_MOSQUITTO_PASSWD) + (first ? " -c" : "") + " -b " + file +
                      " " + user + " " + password);
      first = false;
    }
  }
  if (!config_.acl.empty()) folder_.Write("acl", config_.acl);
  WriteConfig();
  Start();
}

Broker::~Broker() = default;

void Broker::MakeCertificates() const {
  const std::string openssl = TOLVANE_OPENSSL;
  const auto path = [this](const char* name) { return folder_.Path(name); };
  // EC keys: as good for a test and far quicker to make than RSA ones.
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  for (const char* ca : {"ca", "other-ca"}) {
    RunShellOrThrow(openssl + " req -x509" + key + " -keyout " + path(ca) + ".key -out " +
                    path(ca) + ".pem -days 2 -subj /CN=" + ca);
  }
  // "openssl x509 -req" does not copy extensions from a request by default, so they are handed
  // over in files at signing.
  folder_.Write("server.ext", "subjectAltName=" + config_.serverNames + "\n");
  folder_.Write("client.ext", "extendedKeyUsage=clientAuth\n");
  for (const char* who : {"server", "client"}) {
    const std::string name = who;
    RunShellOrThrow(openssl + " req" + key + " -keyout " + path(who) + ".key -out " + path(who) +
                    ".csr -subj /CN=" + name);
    // The extension file is found by name: "server" takes server.ext and "client" client.ext, so a
    // name added to the loop needs its own file written above.
    RunShellOrThrow(openssl + " x509 -req -in " + path(who) + ".csr -CA " + path("ca.pem") +
                    " -CAkey " + path("ca.key") + " -CAcreateserial -out " + path(who) +
                    ".pem -days 2 -extfile " + folder_.Path(name + ".ext"));
  }
}

void Broker::WriteConfig() const {
  std::string c;
  // Run as root, mosquitto would take another user's rights, and that user cannot read the
  // scratch folder; as anyone else the line has no effect.
  const passwd* me = ::getpwuid(::geteuid());
  if (me != nullptr) c += "user " + std::string(me->pw_name) + "\n";
  // One set of login and ACL settings for both listeners: with users configured, the plain one
  // asks for a password too.
  c += "per_listener_settings false\n";
  c += "log_dest file " + folder_.Path("broker.log") + "\n";
  c += "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
  c += "connection_messages true\n";
  c += config_.users.empty()
           ? "allow_anonymous true\n"
           : "allow_anonymous false\npassword_file " + folder_.Path("passwd") + "\n";
  if (!config_.acl.empty()) c += "acl_file " + folder_.Path("acl") + "\n";
  if (config_.persistence) {
    c += "persistence true\npersistence_location " + folder_.Folder().string() + "/\n";
  }
  c += "listener " + std::to_string(port_) + " 127.0.0.1\n";
  // mosquitto applies these lines to the listener declared last before them. They have to stay
  // between the two listener lines: below the second, they would put TLS on the plain port.
  if (config_.tls) {
    c += "cafile " + CaFile() + "\ncertfile " + folder_.Path("server.pem") + "\nkeyfile " +
         folder_.Path("server.key") + "\n";
    if (config_.requireCertificate) c += "require_certificate true\n";
  }
  c += "listener " + std::to_string(plainPort_) + " 127.0.0.1\n";
  folder_.Write("mosquitto.conf", c);
}

void Broker::Start() {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{TOLVANE_MOSQUITTO, "-c", folder_.Path("mosquitto.conf")});
  // Each port has its own 10 s, so a slow start can take almost twice that before it fails.
  if (!WaitForListener(port_, 10s) || !WaitForListener(plainPort_, 10s)) {
    throw std::runtime_error("mosquitto does not listen on " + std::to_string(port_) +
                             "; its log:\n" + Log());
  }
}

// Does nothing when no process is held. Waiting for the exit matters before a new Start: by then
// the old process has given up its ports and finished writing its state.
void Broker::Stop() {
  if (!process_) return;
  process_->Signal(SIGTERM);
  process_->Wait();
  process_.reset();
}

int Broker::Pid() const {
  return process_ ? process_->Pid() : -1;
}

std::string Broker::Url() const {
  return std::string(config_.tls ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port_);
}

std::string Broker::PasswordFile(const std::string& name, const std::string& password) const {
  folder_.Write(name, password + "\n");
  ::chmod(folder_.Path(name).c_str(), 0600);
  return folder_.Path(name);
}

}  // namespace tolvane::testing
