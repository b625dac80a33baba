// Scale: 1, 8 and 64 controls in one message loop, each on its own pty to its own slave
// simulator, all reading ten holding registers back to back; aggregate and per-port rates.
//
//   tolvane_scale [TRANSACTIONS_PER_PORT]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/CpuClock.h"
#include "bench/Repeater.h"
#include "bench/SimulatorPorts.h"
#include "support/LineRig.h"
#include "tolvane/platform/posix/PollLoop.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;

// Also the ceiling for the control counts in Main, since Run takes path i for control i.
constexpr int kPorts = 64;

// Failed reads count in the rates too; cpuMicros is per transaction, not per control.
struct Row {
  int controls;
  double aggregate;
  double perPort;
  double cpuMicros;
  long failed;
};

// The loop is declared first and the repeaters last, so on return the repeaters are destroyed
// before the rigs they refer to, and both before the loop.
Row Run(const SimulatorPorts& ports, int controls, long perControl) {
  posix::PollLoop loop;
  std::vector<std::unique_ptr<testing::LineRig>> rigs;
  std::vector<std::unique_ptr<Repeater>> repeaters;
  for (int i = 0; i < controls; ++i) {
    rigs.push_back(std::make_unique<testing::LineRig>(loop, ports.Path(i)));
    rigs.back()->Open(1000, EnumBaudRate::BPS_256000);
    repeaters.push_back(std::make_unique<Repeater>(*rigs.back()->control, loop, perControl));
  }
  auto allDone = [&] {
    for (const auto& r : repeaters)
      if (!r->Finished()) return false;
    return true;
  };
  const Stopwatch clock;
  // Every repeater is started before the loop runs, so the controls compete for it from the first
  // read.
  for (auto& r : repeaters) r->Start();
  loop.RunUntil(allDone, loop.Now() + 600s);
  const double wall = clock.WallSeconds();
  long done = 0, failed = 0;
  for (const auto& r : repeaters) {
    done += r->good + r->bad;
    failed += r->bad;
  }
  // The next run opens the same paths again, starting from port 0.
  for (auto& rig : rigs) rig->control->ClosePort();
  // With 8 controls of 500 reads done in 2 s, done is 4000, the aggregate 2000 tx/s and the
  // per-port rate 250.
  return {controls, done / wall, done / wall / controls, clock.CpuSeconds() * 1e6 / done, failed};
}

int Main(int argc, char** argv) {
  const long perControl = argc > 1 ? std::atol(argv[1]) : 500;
  if (perControl <= 0) {
    std::fprintf(stderr, "usage: tolvane_scale [TRANSACTIONS_PER_PORT]\n");
    return 2;
  }
  const SimulatorPorts ports(kPorts, {});
  std::vector<Row> rows;
  // The single control has to come first: rows.front() is the base of the "vs 1 port" column,
  // where 250 tx/s per port against 400 alone prints 62.5%.
  for (int controls : {1, 8, 64}) rows.push_back(Run(ports, controls, perControl));
  std::printf("Scale: %ld reads of 10 registers per control, one message loop, %d simulator ptys\n",
              perControl, kPorts);
  std::printf("%-9s %14s %14s %12s %14s %8s\n", "controls", "aggregate tx/s", "per-port tx/s",
              "CPU us/tx", "vs 1 port", "failed");
  for (const Row& r : rows)
    std::printf("%-9d %14.1f %14.1f %12.1f %13.1f%% %8ld\n", r.controls, r.aggregate, r.perPort,
                r.cpuMicros, 100.0 * r.perPort / rows.front().perPort, r.failed);
  return 0;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
