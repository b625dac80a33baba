// Round trip on the Qt loop against the epoll loop: N sequential reads of ten holding registers
// from the libmodbus slave over a relayed pty, the control on each loop in turn, ROUNDS times
// alternated so that both meet the same machine. Without the frame gap (OutputGap(0)) the rows
// compare the loops' own cost; with the gap of 9600 and of 256000 baud they show that the Qt
// loop keeps the same line timing.
//
//   tolvane_qtroundtrip [N [ROUNDS]]
#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchControl.h"
#include "bench/CpuClock.h"
#include "bench/LibmodbusSlave.h"
#include "bench/Repeater.h"
#include "bench/Turns.h"
#include "tolvane/platform/posix/EpollLoop.h"
#include "tolvane/platform/qt/QtLoop.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;

constexpr long kWarmUp = 50;

struct Run {
  double rate = 0;  // transactions per second
  double cpu = 0;   // microseconds of this thread's CPU per transaction
  long failed = 0;
};

// Runs `target` reads on `loop`, which `turn` runs until its argument holds.
Run Measure(EventLoop& loop, const std::function<void(const std::function<bool()>&)>& turn,
            const std::string& device, EnumBaudRate baud,
            std::optional<std::chrono::microseconds> gap, long n) {
  BenchControl bench(loop, device, baud, 1000, gap);
  Repeater repeater(*bench.control, loop, kWarmUp);
  repeater.Start();
  turn([&] { return repeater.Finished(); });
  repeater.good = repeater.bad = 0;
  repeater.Target(n);
  const Stopwatch clock;
  repeater.Start();
  turn([&] { return repeater.Finished(); });
  const Run run{n / clock.WallSeconds(), clock.CpuSeconds() * 1e6 / n, repeater.bad};
  bench.control->Advise(nullptr);
  return run;
}

Run OnEpollLoop(const std::string& device, EnumBaudRate baud,
                std::optional<std::chrono::microseconds> gap, long n) {
  posix::EpollLoop loop;
  return Measure(
      loop, [&](const std::function<bool()>& done) { loop.RunUntil(done, loop.Now() + 600s); },
      device, baud, gap, n);
}

Run OnQtLoop(const std::string& device, EnumBaudRate baud,
             std::optional<std::chrono::microseconds> gap, long n) {
  qt::QtLoop loop;
  // What an application's exec() does: Qt's own loop, waiting for its events.
  return Measure(
      loop,
      [](const std::function<bool()>& done) {
        while (!done()) {
          QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
      },
      device, baud, gap, n);
}

struct Row {
  const char* label;
  EnumBaudRate baud;
  std::optional<std::chrono::microseconds> gap;
};

int Main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (n <= 0 || rounds <= 0) {
    std::fprintf(stderr,
                 "usage: tolvane_qtroundtrip [N [ROUNDS]]   (N > 0 transactions, ROUNDS > 0)\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  LibmodbusSlave slave;
  if (!slave.Ready()) return 1;
  const std::string device = slave.ControlPath();
  const Row rows[] = {
      {"no output gap", EnumBaudRate::BPS_256000, std::chrono::microseconds::zero()},
      {"256000 baud, gap 1.75 ms", EnumBaudRate::BPS_256000, std::nullopt},
      {"9600 baud, gap 4.01 ms", EnumBaudRate::BPS___9600, std::nullopt},
  };
  std::printf(
      "Round trip on the Qt loop and on the epoll loop: %ld sequential reads of 10 holding\n"
      "registers, libmodbus slave, relayed pty; median of %d runs, the loops alternated\n",
      n, rounds);
  std::printf("%-26s %12s %12s %8s %12s %12s %8s\n", "line", "poll tx/s", "poll CPU us", "Qt tx/s",
              "Qt CPU us", "rate ratio", "failed");
  for (const Row& row : rows) {
    // The gap rows take long per transaction: fewer of them say as much.
    const long count = row.gap ? n : n / 8;
    std::vector<double> pollRates, pollCpus, qtRates, qtCpus;
    long failed = 0;
    for (int i = 0; i < rounds; ++i) {
      const Run poll = OnEpollLoop(device, row.baud, row.gap, count);
      const Run qt = OnQtLoop(device, row.baud, row.gap, count);
      pollRates.push_back(poll.rate);
      pollCpus.push_back(poll.cpu);
      qtRates.push_back(qt.rate);
      qtCpus.push_back(qt.cpu);
      failed += poll.failed + qt.failed;
    }
    std::printf("%-26s %12.1f %12.1f %8.1f %12.1f %12.3f %8ld\n", row.label, Median(pollRates),
                Median(pollCpus), Median(qtRates), Median(qtCpus),
                Median(qtRates) / Median(pollRates), failed);
  }
  return 0;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
