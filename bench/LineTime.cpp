// Line time: the slave simulator paces its replies as a real line at 9600 and 38400 baud would;
// the control's rate of ten-register reads against the most that line can carry.
//
//   tolvane_linetime [SECONDS_PER_RATE]
#include <cstdio>
#include <cstdlib>

#include "bench/CpuClock.h"
#include "bench/Repeater.h"
#include "bench/SimulatorPorts.h"
#include "support/LineRig.h"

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
  std::printf("%-7s %8s %12s %12s %10s %8s\n", "baud", "reads", "tx/s", "limit tx/s", "of limit",
              "failed");
  for (const Line& line : lines) {
    const SimulatorPorts port(1, {"--pace", std::to_string(line.baud)});
    posix::MessageLoop loop;
    testing::LineRig rig(loop, port.Path(0));
    rig.Open(2000, line.setting);
    const long n = static_cast<long>(seconds * LineLimit(line.baud));
    Repeater warmUp(*rig.control, loop, 3);
    warmUp.Start();
    loop.RunUntil([&] { return warmUp.Finished(); }, loop.Now() + 30s);
    Repeater repeater(*rig.control, loop, n);
    const Stopwatch clock;
    repeater.Start();
    loop.RunUntil([&] { return repeater.Finished(); }, loop.Now() + 600s);
    const double rate = n / clock.WallSeconds();
    std::printf("%-7d %8ld %12.2f %12.2f %9.1f%% %8ld\n", line.baud, n, rate, LineLimit(line.baud),
                100.0 * rate / LineLimit(line.baud), repeater.bad);
    rig.control->ClosePort();
  }
  return 0;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
