// Line time: one master against `tolvane slave --pty --pace BAUD`, which holds each reply until
// its last byte would leave a real line (request, the slave's 3.5-character silence, reply), at
// every rate a gateway uses. The master keeps its own frame gap, so a cycle on the line is
// request + gap + reply + the master's gap, and that is the limit. Two masters take turns: the
// gap master of bench/GapMaster.h, which does nothing but keep its gap exactly and so shows
// what the pty hop costs, and the control. The gap is measured on the master's side, from the
// read of a reply's last byte to the write of the next query.
//
//   tolvane_linetime [SECONDS_PER_MASTER_AND_RATE]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchControl.h"
#include "bench/CpuClock.h"
#include "bench/GapMaster.h"
#include "bench/LineLimit.h"
#include "bench/MeteredLoop.h"
#include "bench/Repeater.h"
#include "bench/SimulatorPorts.h"
#include "tolvane/platform/port/LineSettings.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;

constexpr long kWarmUp = 3;

struct Row {
  const char* master = "";
  long reads = 0;
  long failed = 0;
  double rate = 0;
  Durations gaps;
  Durations lateness;  // the control's timers
};

Row RunControl(const std::string& path, EnumBaudRate setting, long n) {
  posix::EpollLoop loop;
  Row row;
  row.master = "control";
  Durations replyLateness;
  MeteredLoop portLoop(loop, row.lateness, &row.gaps);
  MeteredLoop timerLoop(loop, replyLateness);
  BenchControl bench(portLoop, timerLoop, path, setting, 2000, std::nullopt);
  Repeater warmUp(*bench.control, loop, kWarmUp);
  warmUp.Start();
  loop.RunUntil([&] { return warmUp.Finished(); }, loop.Now() + 30s);
  bench.control->Advise(nullptr);
  row.gaps = Durations{};
  row.lateness = Durations{};
  // Timed from the end of the last warm-up reply, so that every counted read is a whole cycle.
  Repeater repeater(*bench.control, loop, n);
  const Stopwatch clock;
  repeater.Start();
  loop.RunUntil([&] { return repeater.Finished(); }, loop.Now() + 600s);
  row.rate = static_cast<double>(n) / clock.WallSeconds();
  row.reads = n;
  row.failed = repeater.bad;
  row.lateness.Add(replyLateness);
  bench.control->Advise(nullptr);
  return row;
}

Row RunReference(const std::string& path, int baud, long n) {
  const GapMasterRun run =
      RunGapMaster(path, port::FrameGap(static_cast<std::uint32_t>(baud)), kWarmUp, n);
  Row row;
  row.master = "gap master";
  row.reads = run.transactions + run.failed;
  row.failed = run.failed;
  row.rate = static_cast<double>(run.transactions + run.failed) / run.wall;
  row.gaps = run.gaps;
  return row;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const double seconds = args.size() > 0 ? std::atof(args[0].c_str()) : 5.0;
  if (seconds <= 0 || args.size() > 1) {
    std::fprintf(stderr, "usage: tolvane_linetime [SECONDS_PER_MASTER_AND_RATE]\n");
    return 2;
  }
  struct Line {
    int baud;
    EnumBaudRate setting;
  } lines[] = {{9600, EnumBaudRate::BPS___9600},   {19200, EnumBaudRate::BPS__19200},
               {38400, EnumBaudRate::BPS__38400},  {57600, EnumBaudRate::BPS__57600},
               {128000, EnumBaudRate::BPS_128000}, {256000, EnumBaudRate::BPS_256000}};
  std::printf(
      "Line time: reads of 10 registers against tolvane slave --pty --pace BAUD, %.0f s a master\n"
      "limit = 1 / (33 characters + two 3.5-character silences); gap = master's read of the\n"
      "reply's last byte to its next write (ms); late = the control's worst timer (us)\n",
      seconds);
  std::printf("%-7s %-10s %6s %8s %8s %8s %9s %8s %8s %7s %8s %6s\n", "baud", "master", "reads",
              "tx/s", "limit", "of limit", "vs gapm", "gap mean", "gap min", "3.5 ch", "late us",
              "failed");
  bool checked = false;
  double checkedShare = 0;
  for (const Line& line : lines) {
    const SimulatorPorts port(1, {"--pace", std::to_string(line.baud)});
    const double limit = LineLimit(line.baud);
    const long n = std::lround(seconds * limit);
    const Row reference = RunReference(port.Path(0), line.baud, n);
    const Row control = RunControl(port.Path(0), line.setting, n);
    for (const Row* row : {&reference, &control}) {
      const bool isControl = row == &control;
      char late[16] = "-";
      if (isControl) std::snprintf(late, sizeof late, "%.0f", row->lateness.Max());
      std::printf("%-7d %-10s %6ld %8.2f %8.2f %7.2f%% %8.2f%% %8.3f %8.3f %7.3f %8s %6ld\n",
                  line.baud, row->master, row->reads, row->rate, limit, 100.0 * row->rate / limit,
                  100.0 * row->rate / reference.rate, row->gaps.Mean() / 1000,
                  row->gaps.Min() / 1000, FrameSilence(line.baud) * 1000, late, row->failed);
    }
    if (line.baud == 9600) {
      checked = true;
      checkedShare = reference.rate / limit;
    }
  }
  // The simulator's pace is right when a master that keeps exactly its gap reaches the limit.
  const bool ok = checked && std::fabs(checkedShare - 1.0) <= 0.01;
  std::printf("check: the gap master against --pace 9600 makes %.2f%% of the limit: %s\n",
              100.0 * checkedShare, ok ? "within 1%" : "NOT within 1%");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
