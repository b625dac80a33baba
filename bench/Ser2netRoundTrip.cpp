// Round trips through a real serial device server: N sequential reads of ten holding registers
// from the libmodbus slave behind a relayed pty that one ser2net serves on two accepters, raw TCP
// (the control's tcp://) and telnet(rfc2217) (rfc2217://, the line set by the control). The two
// take turns, round after round; each row is the median of its rounds. CPU is the control's loop
// thread. (The pty itself is not measured beside them: ser2net keeps reading it for a moment
// after a connection ends.)
//
//   tolvane_ser2netroundtrip [N [ROUNDS]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchControl.h"
#include "bench/LibmodbusSlave.h"
#include "bench/SequentialReads.h"
#include "support/Ser2net.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;

// Whether the line carries a first read: no for a line gone (ser2net turning the connection
// away) or a read that fails.
class FirstRead : public ModbusEvents {
 public:
  bool Succeeds(Modbus& control, posix::EpollLoop& loop) {
    control.Advise(this);
    const bool asked = control.FC03_ReadHoldingRegister_4X(1, 0, 10) != 0;
    loop.RunUntil([this] { return ended_; }, loop.Now() + 5s);
    control.Advise(nullptr);
    return asked && good_;
  }
  void FC03ReadHoldingRegisterRespond4X(std::int32_t, std::int16_t status, std::int16_t,
                                        const std::vector<std::int16_t>&, std::int16_t) override {
    good_ = status == kStatusGoodReply;
    ended_ = true;
  }
  void CommPortEventError(std::int32_t, std::int16_t, std::int16_t) override { ended_ = true; }

 private:
  bool ended_ = false;
  bool good_ = false;
};

// ser2net lets go of the device a moment after a connection ends, and turns the next one away
// until then ("Port's device already in use"): an opening whose first read fails is tried again.
Reads RunControl(const std::string& spec, long n) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    posix::EpollLoop loop;
    BenchControl bench(loop, spec, EnumBaudRate::BPS__38400, 1000, std::nullopt);
    if (FirstRead().Succeeds(*bench.control, loop)) return ControlReads(*bench.control, loop, n);
    bench.control->ClosePort();
    std::this_thread::sleep_for(100ms);
  }
  std::fprintf(stderr, "%s: no read succeeded in 50 openings\n", spec.c_str());
  std::exit(1);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (n <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: tolvane_ser2netroundtrip [N [ROUNDS]]   (N > 0, ROUNDS > 0)\n");
    return 2;
  }
  LibmodbusSlave slave;
  if (!slave.Ready()) return 1;
  const testing::Ser2net server(
      TOLVANE_SER2NET, {{testing::Ser2net::Kind::RawTcp, slave.ControlPath(), "38400n81"},
                        {testing::Ser2net::Kind::Rfc2217, slave.ControlPath(), "38400n81"}});
  struct Master {
    const char* name;
    std::string spec;
    std::vector<double> rates, cpus;
    long failed = 0;
  };
  std::vector<Master> masters = {
      {"control, tcp:// (ser2net raw)", server.Spec(0), {}, {}, 0},
      {"control, rfc2217:// (ser2net)", server.Spec(1), {}, {}, 0},
  };
  for (int round = 0; round < rounds; ++round) {
    for (Master& m : masters) {
      const Reads f = RunControl(m.spec, n);
      m.rates.push_back(f.Rate());
      m.cpus.push_back(f.CpuMicros());
      m.failed += f.failed;
    }
  }
  std::printf(
      "ser2net round trip: %ld sequential reads of 10 holding registers from the libmodbus slave\n"
      "behind one ser2net's raw and telnet(rfc2217) accepters on loopback; the two take turns,\n"
      "%d round%s, each row the medians of its rounds\n",
      n, rounds, rounds == 1 ? "" : "s");
  std::printf("%-32s %10s %10s %11s %7s\n", "master", "tx/s", "CPU us/tx", "ms/tx", "failed");
  for (const Master& m : masters) {
    std::printf("%-32s %10.1f %10.2f %11.3f %7ld\n", m.name, Median(m.rates), Median(m.cpus),
                1000.0 / Median(m.rates), m.failed);
  }
  return 0;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
