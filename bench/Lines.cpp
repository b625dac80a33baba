// Many lines, one loop: 16, 64 and 256 controls on one message loop, each against its own
// simulator paced as a line at 38400 or 128000 baud, all reading ten registers back to back for
// a fixed time, as a gateway polls its RS-485 lines. Per port: its rate as a share of the line's
// limit (request + slave's silence + reply + master's gap). For the loop's thread: its CPU per
// transaction and its share of one core, and how late its timers ran (the ports' frame-gap
// timers; reply timers only fire on a timeout). The simulators are SlaveServers on a few threads
// of this process (bench/SimulatorThreads.h); their own lateness shows whether they kept pace.
//
//   tolvane_lines [SECONDS [MAX_LINES [BAUD]]]
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchControl.h"
#include "bench/CpuClock.h"
#include "bench/Cpus.h"
#include "bench/GapMaster.h"
#include "bench/Lateness.h"
#include "bench/LineLimit.h"
#include "bench/MeteredLoop.h"
#include "bench/Poller.h"
#include "bench/SimulatorThreads.h"
#include "tolvane/platform/port/LineSettings.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Row {
  int baud, lines;
  double minShare, medianShare;
  double cpuMicros, coreShare;
  Durations gapLateness, replyLateness, simulatorLateness;
  long failed;
};

Row Run(int baud, EnumBaudRate setting, int lines, int simulatorThreads, double seconds) {
  SimulatorThreads simulators(lines, simulatorThreads, {.paceBaud = static_cast<unsigned>(baud)});
  posix::EpollLoop loop;
  Row row{baud, lines, 0, 0, 0, 0, {}, {}, {}, 0};
  MeteredLoop portLoop(loop, row.gapLateness);
  MeteredLoop timerLoop(loop, row.replyLateness);
  std::vector<std::unique_ptr<BenchControl>> controls;
  std::vector<std::unique_ptr<Poller>> pollers;
  for (int i = 0; i < lines; ++i) {
    controls.push_back(std::make_unique<BenchControl>(portLoop, timerLoop, simulators.Path(i),
                                                      setting, 1000, std::nullopt));
    pollers.push_back(std::make_unique<Poller>(*controls.back()->control, loop));
  }
  for (auto& p : pollers) p->Start();
  loop.RunFor(500ms);  // every line in step before anything counts
  row.gapLateness = row.replyLateness = Durations{};
  for (auto& p : pollers) p->Count(true);
  const Stopwatch clock;
  loop.RunFor(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  const double cpu = clock.CpuSeconds(), wall = clock.WallSeconds();
  for (auto& p : pollers) {
    p->Count(false);
    p->Stop();
  }
  // Let the last queries end so that no port closes in the middle of one.
  loop.RunFor(50ms);
  row.simulatorLateness = simulators.Stop();

  std::vector<double> shares;
  long transactions = 0;
  for (const auto& p : pollers) {
    shares.push_back(p->Rate() / LineLimit(baud));
    transactions += p->counted;
    row.failed += p->failed;
  }
  std::sort(shares.begin(), shares.end());
  row.minShare = shares.front();
  row.medianShare = shares[shares.size() / 2];
  row.cpuMicros = cpu * 1e6 / static_cast<double>(transactions);
  row.coreShare = cpu / wall;
  pollers.clear();
  controls.clear();
  return row;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const double seconds = args.size() > 0 ? std::atof(args[0].c_str()) : 5.0;
  const int maxLines = args.size() > 1 ? std::atoi(args[1].c_str()) : 256;
  const int onlyBaud = args.size() > 2 ? std::atoi(args[2].c_str()) : 0;
  if (seconds <= 0 || maxLines <= 0 || args.size() > 3) {
    std::fprintf(stderr, "usage: tolvane_lines [SECONDS [MAX_LINES [BAUD]]]\n");
    return 2;
  }
  const long cores = UsableCpus();
  // Each simulator thread polls all of its lines on every wake-up, so a thread serves few.
  constexpr int kLinesPerSimulatorThread = 16;
  std::printf(
      "Many lines: reads of 10 registers back to back for %.1f s, controls on one message loop,\n"
      "each against its own paced simulator (a simulator thread for every %d lines in this\n"
      "process, %ld CPUs)\n"
      "share = a port's rate over its line's limit; late = how late the loop's frame-gap timers\n"
      "ran (us); sim = the same for the simulators' reply writes\n",
      seconds, kLinesPerSimulatorThread, cores);
  std::printf("%-6s %5s %9s %8s %9s %7s %8s %8s %8s %6s %8s %8s %6s\n", "baud", "lines",
              "min share", "median", "CPU us/tx", "of core", "late avg", "late p99", "late max",
              "reply", "sim p99", "sim max", "failed");
  struct Line {
    int baud;
    EnumBaudRate setting;
  };
  for (const Line line :
       {Line{38400, EnumBaudRate::BPS__38400}, Line{128000, EnumBaudRate::BPS_128000}}) {
    for (const int lines : {16, 64, 256}) {
      if (lines > maxLines || (onlyBaud != 0 && onlyBaud != line.baud)) continue;
      if (lines == 16) {
        // What the pty hop leaves of the limit here: one master that only keeps its gap.
        const SimulatorThreads one(1, 1, {.paceBaud = static_cast<unsigned>(line.baud)});
        const long n = std::lround(seconds * LineLimit(line.baud));
        const GapMasterRun run =
            RunGapMaster(one.Path(0), port::FrameGap(static_cast<std::uint32_t>(line.baud)), 3, n);
        std::printf("%-6d %5d %8.2f%%   (one gap master alone: what the pty hop leaves)\n",
                    line.baud, 1, 100 * static_cast<double>(n) / run.wall / LineLimit(line.baud));
      }
      const Row r = Run(line.baud, line.setting, lines,
                        std::max(1, lines / kLinesPerSimulatorThread), seconds);
      std::printf(
          "%-6d %5d %8.2f%% %7.2f%% %9.1f %6.1f%% %8.0f %8.0f %8.0f %6llu %8.0f %8.0f %6ld\n",
          r.baud, r.lines, 100 * r.minShare, 100 * r.medianShare, r.cpuMicros, 100 * r.coreShare,
          r.gapLateness.Mean(), r.gapLateness.Percentile(0.99), r.gapLateness.Max(),
          static_cast<unsigned long long>(r.replyLateness.Count()),
          r.simulatorLateness.Percentile(0.99), r.simulatorLateness.Max(), r.failed);
      std::fflush(stdout);
    }
  }
  std::printf("(reply = reply timers that fired: each one a timeout)\n");
  return 0;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
