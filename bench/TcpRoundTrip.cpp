// Round trips on links with no line time, side by side in one run: N sequential reads of ten
// holding registers (a) over TCP against `tolvane slave --tcp` on loopback, by the control
// (tcp://, no frame gap) and by pymodbus's sync and async TCP clients with the RTU framer
// (bench/pymodbus_tcp_master.py); (b) on a pty against `tolvane slave --pty`, by the control
// (`PATH,gap=0`) and by a libmodbus master. A bare master on TCP (a blocking send of the fixed
// query, a blocking receive of the reply, no checks) is the floor that the simulator and the
// loopback leave. The masters take turns, round after round; each row
// is the median of its rounds, rate and CPU per transaction taken apart. CPU is the master's own:
// the loop's thread, the libmodbus thread, the Python process.
//
//   tolvane_tcproundtrip [N [ROUNDS]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchControl.h"
#include "bench/CpuClock.h"
#include "bench/SequentialReads.h"
#include "bench/Turns.h"
#include "support/PeerProcess.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;

using Figures = Reads;

Figures RunControl(const std::string& spec, long n) {
  posix::EpollLoop loop;
  BenchControl bench(loop, spec, EnumBaudRate::BPS_256000, 1000, std::nullopt);
  return ControlReads(*bench.control, loop, n);
}

Figures RunBareSocket(const std::string& port, long n) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("bare master: connect");
    std::exit(1);
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const std::uint8_t query[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
  constexpr std::size_t kReply = 25;
  const auto once = [&] {
    if (::send(fd, query, sizeof query, 0) != static_cast<ssize_t>(sizeof query)) return false;
    std::uint8_t reply[64];
    std::size_t got = 0;
    while (got < kReply) {
      const ssize_t r = ::recv(fd, reply + got, sizeof reply - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  };
  for (long i = 0; i < kWarmUpReads; ++i) once();
  Figures f{n, 0, 0, 0};
  const Stopwatch clock;
  for (long i = 0; i < n; ++i) {
    if (!once()) ++f.failed;
  }
  f.wall = clock.WallSeconds();
  f.cpu = clock.CpuSeconds();
  ::close(fd);
  return f;
}

Figures RunPymodbus(const char* kind, const std::string& port, long n) {
  testing::PeerProcess peer({TOLVANE_PEER_PYTHON, TOLVANE_PYMODBUS_TCP_MASTER, kind, "127.0.0.1",
                             port, std::to_string(n)});
  const std::string line = peer.ReadLine(600s).value_or("");
  Figures f;
  if (std::sscanf(line.c_str(), "transactions %ld failed %ld cpu %lf wall %lf", &f.transactions,
                  &f.failed, &f.cpu, &f.wall) != 4) {
    std::fprintf(stderr, "the pymodbus %s master said \"%s\"\n", kind, line.c_str());
    std::exit(1);
  }
  return f;
}

// The first line of a simulator, after its tag ("TCP 127.0.0.1:5020" -> "127.0.0.1:5020").
std::string Announced(testing::PeerProcess& simulator, const std::string& tag) {
  const std::string line = simulator.ReadLine(20s).value_or("");
  if (line.rfind(tag + " ", 0) != 0) {
    std::fprintf(stderr, "the simulator said \"%s\"\n", line.c_str());
    std::exit(1);
  }
  return line.substr(tag.size() + 1);
}

int Main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (n <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: tolvane_tcproundtrip [N [ROUNDS]]   (N > 0, ROUNDS > 0)\n");
    return 2;
  }
  testing::PeerProcess tcpSlave({TOLVANE_PROGRAM, "slave", "--tcp", "0"});
  testing::PeerProcess ptySlave({TOLVANE_PROGRAM, "slave", "--pty"});
  const std::string address = Announced(tcpSlave, "TCP");
  const std::string pty = Announced(ptySlave, "PTY");
  const std::string port = address.substr(address.rfind(':') + 1);

  std::vector<Master> masters = {
      {"control, tcp://", [&] { return RunControl("tcp://" + address, n); }},
      {"pymodbus sync, RTU framer", [&] { return RunPymodbus("sync", port, n); }},
      {"pymodbus async, RTU framer", [&] { return RunPymodbus("async", port, n); }},
      {"bare socket master (floor)", [&] { return RunBareSocket(port, n); }},
      {"control, gap=0", [&] { return RunControl(pty + ",gap=0", n); }},
      {"libmodbus master", [&] { return LibmodbusReads(pty, 115200, n); }},
  };
  constexpr std::size_t kFirstPty = 4;  // the rows before it are over TCP
  TakeTurns(masters, rounds);
  std::printf(
      "TCP round trip: %ld sequential reads of 10 holding registers from `tolvane slave --tcp`\n"
      "on loopback and `tolvane slave --pty`; the masters take turns, %d round%s, each row the\n"
      "medians of its rounds; ratios are the control's figure on the same link over the row's\n",
      n, rounds, rounds == 1 ? "" : "s");
  std::printf("%-5s %-28s %10s %10s %11s %12s %7s\n", "link", "master", "tx/s", "CPU us/tx",
              "rate ratio", "CPU/tx ratio", "failed");
  for (std::size_t i = 0; i < masters.size(); ++i) {
    const Master& m = masters[i];
    const bool tcp = i < kFirstPty;
    const Master& control = masters[tcp ? 0 : kFirstPty];
    std::printf("%-5s %-28s %10.1f %10.2f %11.2f %12.2f %7ld\n", tcp ? "tcp" : "pty",
                m.name.c_str(), m.Rate(), m.CpuMicros(), control.Rate() / m.Rate(),
                control.CpuMicros() / m.CpuMicros(), m.failed);
  }
  return 0;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
