// Round trip: N sequential reads of ten holding registers from the libmodbus slave over a relayed
// pty, made (a) by the control on the message loop and (b) by a libmodbus master, side by side.
// Each row is the median of ROUNDS runs of N, the rate and the CPU taken separately.
//
//   tolvane_roundtrip [N [ROUNDS]]
#include <modbus.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchControl.h"
#include "bench/CpuClock.h"
#include "bench/LibmodbusSlave.h"
#include "bench/SequentialReads.h"
#include "bench/Turns.h"
#include "tolvane/platform/port/LineSettings.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;

struct Figures {
  std::string master;
  long transactions = 0;
  long failed = 0;
  double wall = 0;
  double cpu = 0;
  double Rate() const { return transactions / wall; }
  double CpuMicrosPerTransaction() const { return cpu * 1e6 / transactions; }
};

Figures Labelled(const char* master, const Reads& reads) {
  return {master, reads.transactions, reads.failed, reads.wall, reads.cpu};
}

// `gap` replaces the port's frame gap before output when set.
Figures RunControl(const std::string& device, EnumBaudRate baud,
                   std::optional<std::chrono::microseconds> gap, const char* label, long n) {
  posix::EpollLoop loop;
  BenchControl bench(loop, device, baud, 1000, gap);
  return Labelled(label, ControlReads(*bench.control, loop, n));
}

Figures RunLibmodbus(const std::string& device, long n) {
  return Labelled("libmodbus master", LibmodbusReads(device, 9600, n));
}

// The thread CPU one idle wait of `length` costs on this machine: what waiting out a frame gap
// costs whatever the loop does around it.
double SleepCpuMicros(std::chrono::microseconds length) {
  constexpr int kSleeps = 500;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length);
  const timespec wait{static_cast<time_t>(seconds.count()),
                      static_cast<long>(std::chrono::nanoseconds(length - seconds).count())};
  const Stopwatch clock;
  for (int i = 0; i < kSleeps; ++i) ::ppoll(nullptr, 0, &wait, nullptr);
  return clock.CpuSeconds() * 1e6 / kSleeps;
}

// The median rate and the median CPU per transaction of `rounds` runs, as one row.
Figures MedianOf(int rounds, const std::function<Figures()>& run) {
  std::vector<Figures> runs;
  for (int i = 0; i < rounds; ++i) runs.push_back(run());
  std::vector<double> rates, cpus;
  Figures row{runs.front().master, runs.front().transactions, 0, 0, 0};
  for (const Figures& f : runs) {
    rates.push_back(f.Rate());
    cpus.push_back(f.CpuMicrosPerTransaction());
    row.failed += f.failed;
  }
  // Stored back as times for the same N, so that Rate() and CpuMicrosPerTransaction() read them.
  row.wall = row.transactions / Median(rates);
  row.cpu = Median(cpus) * row.transactions / 1e6;
  return row;
}

int Main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (n <= 0 || rounds <= 0) {
    std::fprintf(stderr,
                 "usage: tolvane_roundtrip [N [ROUNDS]]   (N > 0 transactions, ROUNDS > 0)\n");
    return 2;
  }
  LibmodbusSlave slave;
  if (!slave.Ready()) return 1;
  const std::string device = slave.ControlPath();
  const std::vector<Figures> rows = {
      MedianOf(rounds,
               [&] {
                 return RunControl(device, EnumBaudRate::BPS___9600, std::nullopt,
                                   "control, 9600 baud set", n);
               }),
      MedianOf(rounds,
               [&] {
                 return RunControl(device, EnumBaudRate::BPS_256000, std::nullopt,
                                   "control, 256000 baud set", n);
               }),
      MedianOf(rounds,
               [&] {
                 return RunControl(device, EnumBaudRate::BPS_256000,
                                   std::chrono::microseconds::zero(), "control, no output gap", n);
               }),
      MedianOf(rounds, [&] { return RunLibmodbus(device, n); }),
  };
  const Figures& reference = rows.back();
  std::printf(
      "Round trip: %ld sequential reads of 10 holding registers, libmodbus slave, relayed pty,\n"
      "median of %d runs\n",
      n, rounds);
  std::printf("%-26s %10s %12s %8s %12s %14s\n", "master", "tx/s", "CPU us/tx", "failed",
              "rate ratio", "CPU/tx ratio");
  for (const Figures& f : rows)
    std::printf("%-26s %10.1f %12.1f %8ld %12.2f %14.2f\n", f.master.c_str(), f.Rate(),
                f.CpuMicrosPerTransaction(), f.failed, f.Rate() / reference.Rate(),
                f.CpuMicrosPerTransaction() / reference.CpuMicrosPerTransaction());
  for (const std::uint32_t baud : {9600u, 256000u}) {
    const auto gap = port::FrameGap(baud);
    std::printf(
        "frame gap at %u baud: %.2f ms; one idle wait that long costs %.1f us of CPU here\n", baud,
        gap.count() / 1000.0, SleepCpuMicros(gap));
  }
  return 0;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
