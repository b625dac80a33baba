/*
 * Runs ser2net as a child process and returns from the constructor only once it listens. The
 * constructor picks a port for each accepter, writes the config into folder_, starts the child and
 * polls the kernel's socket table until all the ports appear. kinds_ and ports_ are filled in the
 * order of the accepters, so one index serves both in Spec.
 */
#include "support/Ser2net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tolvane::testing {

namespace {

using namespace std::chrono_literals;

// A port of 127.0.0.1 that nothing uses now, as the kernel picks one. Another program may take it
// before ser2net does; the odds are slight, and a ser2net that cannot listen says so.
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, which asks bind for a free one; getsockname then reads back the port the
  // kernel chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The ports of 127.0.0.1 that some socket listens on, from the kernel's table.
std::set<std::uint16_t> ListeningPorts() {
  std::set<std::uint16_t> ports;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    constexpr const char* kListen = "0A";
    if (state != kListen || local.rfind("0100007F:", 0) != 0) continue;
    ports.insert(static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
  }
  return ports;
}

}  // namespace

Ser2net::Ser2net(const std::string& program, const std::vector<Accepter>& accepters) {
  std::ostringstream config;
  config << "%YAML 1.1\n---\n";
  for (std::size_t i = 0; i < accepters.size(); ++i) {
    const Accepter& a = accepters[i];
    kinds_.push_back(a.kind);
    ports_.push_back(FreePort());
    config << "connection: &line" << i << "\n"
           << "  accepter: " << (a.kind == Kind::Rfc2217 ? "telnet(rfc2217),tcp" : "tcp")
           << ",127.0.0.1," << ports_.back() << "\n"
           << "  connector: serialdev," << a.device << "," << a.settings << ",local\n"
           << "  options:\n"
           << "    mdns: false\n";
  }
  config_ = config.str();
  folder_.Write("ser2net.yaml", config_);
  child_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      program, "-n", "-u", "-c", folder_.Path("ser2net.yaml"), "-P", folder_.Path("ser2net.pid")});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    const auto listening = ListeningPorts();
    // With no accepters this stays true and the constructor returns on the first pass.
    bool all = true;
    for (const std::uint16_t port : ports_) all = all && listening.count(port) != 0;
    if (all) return;
    // Stops early when the child has already ended instead of using up the ten seconds. The
    // destructor does not run for an object whose constructor throws, so the child is killed and
    // waited for here.
    if (child_->Wait(0ms) || std::chrono::steady_clock::now() > deadline) {
      child_->Signal(SIGKILL);
      child_->Wait(1s);
      throw std::runtime_error("ser2net did not listen: " + child_->Errors() + child_->Output() +
                               "\nits config:\n" + config_);
    }
    std::this_thread::sleep_for(5ms);  // ser2net tells no one when it listens; the table does
  }
}

Ser2net::~Ser2net() {
  // The wait happens before the members are destroyed, so ser2net has up to two seconds to end
  // while its config and pid file still have their folder.
  child_->Signal(SIGTERM);
  child_->Wait(2s);
}

std::string Ser2net::Spec(std::size_t index) const {
  // A wrong index throws std::out_of_range from at().
  return std::string(kinds_.at(index) == Kind::Rfc2217 ? "rfc2217://" : "tcp://") +
         "127.0.0.1:" + std::to_string(ports_.at(index));
}

}  // namespace tolvane::testing
