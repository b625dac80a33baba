// Line time: the slave simulator paces its replies as a real line at 9600 and 38400 baud would;
// the control's rate of ten-register reads against the most that line can carry. The pace counts
// the silence after each frame; the control's port keeps its own frame gap before each query on
// top, so a second row per rate leaves that gap out to show the control alone.
//
//   tolvane_linetime [SECONDS_PER_RATE]
#include <cstdio>
#include <cstdlib>

#include <optional>

#include "bench/BenchControl.h"
#include "bench/CpuClock.h"
#include "bench/Repeater.h"
#include "bench/SimulatorPorts.h"
#include "tolvane/platform/port/LineSettings.h"
#include "tolvane/platform/posix/PollLoop.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;

// One read of ten registers on the line: an 8-byte request and a 25-byte reply at 11 bits a
// character, and the 3.5-character silence after each frame (1.75 ms above 19200 baud).
double LineLimit(int baud) {
  const double character = 11.0 / baud;
  const double gap = baud > 19200 ? 0.00175 : 3.5 * character;
  return 1.0 / ((8 + 25) * character + 2 * gap);
}

// The same with the master's own frame gap after the paced reply, before its next query.
double LimitWithMasterGap(int baud, std::chrono::microseconds masterGap) {
  return 1.0 / (1.0 / LineLimit(baud) + static_cast<double>(masterGap.count()) * 1e-6);
}

int Main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: tolvane_linetime [SECONDS_PER_RATE]\n");
    return 2;
  }
  struct Line {
    int baud;
    EnumBaudRate setting;
  } lines[] = {{9600, EnumBaudRate::BPS___9600}, {38400, EnumBaudRate::BPS__38400}};
  std::printf("Line time: reads of 10 registers against a simulator paced as a real line\n");
  std::printf("%-7s %-10s %6s %9s %11s %9s %12s %9s %7s\n", "baud", "output gap", "reads", "tx/s",
              "limit tx/s", "of limit", "with gap tx/s", "of that", "failed");
  for (const Line& line : lines) {
    const auto frameGap = port::FrameGap(static_cast<std::uint32_t>(line.baud));
    for (const bool keepGap : {true, false}) {
      const SimulatorPorts port(1, {"--pace", std::to_string(line.baud)});
      posix::PollLoop loop;
      const std::optional<std::chrono::microseconds> gap =
          keepGap ? std::nullopt : std::optional(std::chrono::microseconds::zero());
      BenchControl bench(loop, port.Path(0), line.setting, 2000, gap);
      const long n = static_cast<long>(seconds * LineLimit(line.baud));
      Repeater warmUp(*bench.control, loop, 3);
      warmUp.Start();
      loop.RunUntil([&] { return warmUp.Finished(); }, loop.Now() + 30s);
      Repeater repeater(*bench.control, loop, n);
      const Stopwatch clock;
      repeater.Start();
      loop.RunUntil([&] { return repeater.Finished(); }, loop.Now() + 600s);
      const double rate = n / clock.WallSeconds();
      const double limit = LineLimit(line.baud);
      const double withGap = LimitWithMasterGap(line.baud, keepGap ? frameGap : 0us);
      char gapText[16];
      std::snprintf(gapText, sizeof gapText, "%.2f ms", keepGap ? frameGap.count() / 1000.0 : 0.0);
      std::printf("%-7d %-10s %6ld %9.2f %11.2f %8.1f%% %12.2f %8.1f%% %7ld\n", line.baud, gapText,
                  n, rate, limit, 100.0 * rate / limit, withGap, 100.0 * rate / withGap,
                  repeater.bad);
      bench.control->Advise(nullptr);
    }
  }
  return 0;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
