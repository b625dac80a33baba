// Round trip: N sequential reads of ten holding registers from the libmodbus slave over a relayed
// pty, made (a) by the control on the message loop and (b) by a libmodbus master, side by side.
//
//   tolvane_roundtrip [N]
#include <modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/CpuClock.h"
#include "bench/Repeater.h"
#include "support/LineRig.h"
#include "support/PeerProcess.h"
#include "support/PtyRelay.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;

constexpr long kWarmUp = 50;

struct Figures {
  std::string master;
  long transactions = 0;
  long failed = 0;
  double wall = 0;
  double cpu = 0;
  double Rate() const { return transactions / wall; }
  double CpuMicrosPerTransaction() const { return cpu * 1e6 / transactions; }
};

Figures RunControl(const std::string& device, EnumBaudRate baud, const char* label, long n) {
  posix::MessageLoop loop;
  testing::LineRig rig(loop, device);
  rig.Open(1000, baud);
  Repeater repeater(*rig.control, loop, kWarmUp);
  repeater.Start();
  loop.RunUntil([&] { return repeater.Finished(); }, loop.Now() + 60s);
  repeater.good = repeater.bad = 0;
  repeater.Target(n);
  const Stopwatch clock;
  repeater.Start();
  loop.RunUntil([&] { return repeater.Finished(); }, loop.Now() + 600s);
  Figures f{label, repeater.good + repeater.bad, repeater.bad, clock.WallSeconds(),
            clock.CpuSeconds()};
  rig.control->ClosePort();
  return f;
}

Figures RunLibmodbus(const std::string& device, long n) {
  modbus_t* ctx = modbus_new_rtu(device.c_str(), 9600, 'N', 8, 1);
  if (ctx == nullptr || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "libmodbus master: %s\n", modbus_strerror(errno));
    std::exit(1);
  }
  std::uint16_t registers[10];
  for (long i = 0; i < kWarmUp; ++i) modbus_read_registers(ctx, 0, 10, registers);
  Figures f{"libmodbus master", n, 0, 0, 0};
  const Stopwatch clock;
  for (long i = 0; i < n; ++i)
    if (modbus_read_registers(ctx, 0, 10, registers) != 10) ++f.failed;
  f.wall = clock.WallSeconds();
  f.cpu = clock.CpuSeconds();
  modbus_close(ctx);
  modbus_free(ctx);
  return f;
}

int Main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 2000;
  if (n <= 0) {
    std::fprintf(stderr, "usage: tolvane_roundtrip [N]   (N > 0 transactions)\n");
    return 2;
  }
  testing::PtyRelay relay;
  testing::PeerProcess peer({TOLVANE_LIBMODBUS_SLAVE, relay.PeerPath()});
  if (peer.ReadLine(20s).value_or("") != "ready" ||
      peer.Ask("set hr 0 1 2 3 4 5 6 7 8 9 10") != "ok") {
    std::fprintf(stderr, "the libmodbus slave did not start\n");
    return 1;
  }
  const std::vector<Figures> rows = {
      RunControl(relay.ControlPath(), EnumBaudRate::BPS___9600, "control, 9600 baud set", n),
      RunControl(relay.ControlPath(), EnumBaudRate::BPS_256000, "control, 256000 baud set", n),
      RunLibmodbus(relay.ControlPath(), n),
  };
  const Figures& reference = rows.back();
  std::printf(
      "Round trip: %ld sequential reads of 10 holding registers, libmodbus slave, relayed pty\n",
      n);
  std::printf("%-26s %10s %12s %8s %12s %14s\n", "master", "tx/s", "CPU us/tx", "failed",
              "rate ratio", "CPU/tx ratio");
  for (const Figures& f : rows)
    std::printf("%-26s %10.1f %12.1f %8ld %12.2f %14.2f\n", f.master.c_str(), f.Rate(),
                f.CpuMicrosPerTransaction(), f.failed, f.Rate() / reference.Rate(),
                f.CpuMicrosPerTransaction() / reference.CpuMicrosPerTransaction());
  return 0;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
