// CPU per transaction against the peers, side by side in one run: 1 and 64 lines on gapless
// ptys (no frame gap; a pty has no line time), each line served by its own simulator in this
// process (bench/SimulatorThreads.h), reads of ten registers back to back for a fixed time by
// (a) the control, every line on one message loop, the port's gap set to 0;
// (b) libmodbus masters (modbus_new_rtu, modbus_read_registers), one thread a line, as
//     libmodbus must be used;
// (c) pymodbus's asyncio serial client, every line on one asyncio loop (bench/pymodbus_master.py).
// CPU is the masters' own: the loop's thread, the sum of the libmodbus threads, the Python
// process; the simulators' threads and the kernel's workers are not counted for any of them.
//
//   tolvane_peers [--only control|libmodbus|pymodbus] [--rounds R] [SECONDS [LINES...]]
// (--only runs one master, to profile it alone; the masters take turns for R rounds, 3 unless
// told, and each row is the median of its rounds)
#include <modbus.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchControl.h"
#include "bench/CpuClock.h"
#include "bench/Cpus.h"
#include "bench/Poller.h"
#include "bench/SequentialReads.h"
#include "bench/SimulatorThreads.h"
#include "bench/Turns.h"
#include "support/PeerProcess.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;

using Figures = Reads;

// Turns a fractional count such as 2.5 into whole steady_clock ticks. The cast is needed because a
// floating-point duration doesn't convert to an integral one by itself.
std::chrono::steady_clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

// Runs every line on the calling thread's one loop: all pollers start, 500 ms pass uncounted, then
// counting and the stopwatch cover the same window.
Figures RunControl(const SimulatorThreads& simulators, int lines, double seconds) {
  posix::EpollLoop loop;
  // Declared after the loop and before the pollers, so destruction takes the pollers first, then
  // the controls they were built on, then the loop under both.
  std::vector<std::unique_ptr<BenchControl>> controls;
  std::vector<std::unique_ptr<Poller>> pollers;
  for (int i = 0; i < lines; ++i) {
    controls.push_back(std::make_unique<BenchControl>(loop, simulators.Path(i),
                                                      EnumBaudRate::BPS_256000, 1000,
                                                      std::chrono::microseconds::zero()));
    pollers.push_back(std::make_unique<Poller>(*controls.back()->control, loop));
  }
  for (auto& p : pollers) p->Start();
  loop.RunFor(500ms);
  for (auto& p : pollers) p->Count(true);
  const Stopwatch clock;
  loop.RunFor(Seconds(seconds));
  Figures f;
  // Read before the pollers are told to stop, so that winding them down isn't charged to the
  // transactions.
  f.cpu = clock.CpuSeconds();
  f.wall = clock.WallSeconds();
  for (auto& p : pollers) {
    p->Count(false);
    p->Stop();
    f.transactions += p->counted;
    f.failed += p->failed;
  }
  loop.RunFor(50ms);  // the last queries end before the ports close
  return f;
}

// Reads another thread's CPU clock from outside, so the thread must not have been joined yet. A
// clock that can't be read gives 0. A reading of 2 s and 500000000 ns gives 2.5.
double ThreadCpu(std::thread& thread) {
  clockid_t clock{};
  timespec now{};
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0 ||
      ::clock_gettime(clock, &now) != 0)
    return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The threads run freely and know nothing of the window: this thread notes their counters and CPU
// clocks before and after it and keeps the differences. A line at 1200 good reads before and 4200
// after adds 3000.
Figures RunLibmodbus(const SimulatorThreads& simulators, int lines, double seconds) {
  struct Line {
    std::atomic<long> good{0}, failed{0};
    std::atomic<bool> ready{false};
    std::thread thread;
  };
  std::atomic<bool> stop{false};
  // One heap object a line: atomics can't be moved, and each thread keeps a reference to its Line
  // while this vector still grows.
  std::vector<std::unique_ptr<Line>> all;
  for (int i = 0; i < lines; ++i) {
    auto& line = *all.emplace_back(std::make_unique<Line>());
    // The path is copied into the closure because the thread outlives this turn of the loop. The
    // line and the stop flag are taken by reference, so every thread must be joined before this
    // function returns.
    line.thread = std::thread([&line, &stop, path = simulators.Path(i)] {
      ::pthread_setname_np(::pthread_self(), "libmodbus");
      modbus_t* ctx = modbus_new_rtu(path.c_str(), 115200, 'N', 8, 1);
      if (ctx == nullptr || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "libmodbus master on %s: %s\n", path.c_str(), modbus_strerror(errno));
        // Ends the whole process, not just this thread: figures with a line missing would not
        // compare.
        std::exit(1);
      }
      std::uint16_t registers[10];
      // Set only once connected, as the measuring thread waits for this on every line.
      line.ready = true;
      // Relaxed order is enough, as the flag hands over no data. It is looked at between reads, so
      // a thread ends after the read it is in.
      while (!stop.load(std::memory_order_relaxed)) {
        if (modbus_read_registers(ctx, 0, 10, registers) == 10) {
          line.good.fetch_add(1, std::memory_order_relaxed);
        } else {
          line.failed.fetch_add(1, std::memory_order_relaxed);
        }
      }
      modbus_close(ctx);
      modbus_free(ctx);
    });
  }
  for (auto& line : all)
    while (!line->ready) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(500ms);
  std::vector<long> good0, failed0;
  std::vector<double> cpu0;
  // Each line's baseline goes in at the same index as its entry in `all`; the differences below
  // rely on that.
  for (auto& line : all) {
    good0.push_back(line->good);
    failed0.push_back(line->failed);
    cpu0.push_back(ThreadCpu(line->thread));
  }
  const Stopwatch clock;
  std::this_thread::sleep_for(Seconds(seconds));
  Figures f;
  for (std::size_t i = 0; i < all.size(); ++i) {
    f.cpu += ThreadCpu(all[i]->thread) - cpu0[i];
    f.transactions += all[i]->good - good0[i];
    f.failed += all[i]->failed - failed0[i];
  }
  f.wall = clock.WallSeconds();
  // Only after the last clock reading: a joined thread has no CPU clock left to read.
  stop = true;
  for (auto& line : all) line->thread.join();
  return f;
}

// The Python process does its own timing and counting; this side passes it the duration and one
// pty path a line, then waits for a single line of figures.
Figures RunPymodbus(const SimulatorThreads& simulators, int lines, double seconds) {
  std::vector<std::string> argv = {TOLVANE_PEER_PYTHON, TOLVANE_PYMODBUS_MASTER,
                                   std::to_string(seconds)};
  for (int i = 0; i < lines; ++i) argv.push_back(simulators.Path(i));
  testing::PeerProcess peer(argv);
  // The 60 s on top of the run leave room for starting up and connecting. No line in time becomes
  // an empty string, which fails the match below.
  const std::string line =
      peer.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(60s + Seconds(seconds)))
          .value_or("");
  Figures f;
  // All four fields must match, so a cut-off or different line ends the program instead of leaving
  // some figures at their defaults.
  if (std::sscanf(line.c_str(), "transactions %ld failed %ld cpu %lf wall %lf", &f.transactions,
                  &f.failed, &f.cpu, &f.wall) != 4) {
    std::fprintf(stderr, "the pymodbus master said \"%s\"\n", line.c_str());
    std::exit(1);
  }
  return f;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string only;
  int rounds = 3;
  // Options come first and in pairs; a repeated one takes its last value. A lone "--only" stays in
  // args, reads as 0 seconds below and brings up the usage text.
  while (args.size() >= 2 && (args[0] == "--only" || args[0] == "--rounds")) {
    if (args[0] == "--only") only = args[1];
    if (args[0] == "--rounds") rounds = std::atoi(args[1].c_str());
    args.erase(args.begin(), args.begin() + 2);
  }
  const double seconds = !args.empty() ? std::atof(args[0].c_str()) : 3.0;
  std::vector<int> lineCounts;
  for (std::size_t i = 1; i < args.size(); ++i) lineCounts.push_back(std::atoi(args[i].c_str()));
  if (lineCounts.empty()) lineCounts = {1, 64};
  const bool known = only.empty() || only == "control" || only == "libmodbus" || only == "pymodbus";
  const bool linesOk =
      std::all_of(lineCounts.begin(), lineCounts.end(), [](int n) { return n > 0; });
  if (!known || !linesOk || seconds <= 0 || rounds <= 0) {
    std::fprintf(stderr,
                 "usage: tolvane_peers [--only control|libmodbus|pymodbus] [--rounds R] "
                 "[SECONDS [LINES...]]\n");
    return 2;
  }
  const long cores = UsableCpus();
  // A quarter of the CPUs, within 1 to 4: 2 CPUs give 1 thread, 8 give 2, 64 give 4.
  const int simulatorThreads = static_cast<int>(std::clamp(cores / 4, 1L, 4L));
  std::printf(
      "Peers: reads of 10 registers back to back for %.1f s on gapless ptys, one simulator per\n"
      "line (%d simulator thread%s in this process, %ld CPUs); CPU = the master's own; the\n"
      "masters take turns, %d round%s, each row the medians of its rounds\n",
      seconds, simulatorThreads, simulatorThreads == 1 ? "" : "s", cores, rounds,
      rounds == 1 ? "" : "s");
  std::printf("%-6s %-27s %10s %10s %8s %11s %12s %7s\n", "lines", "master", "tx/s", "CPU us/tx",
              "of core", "rate ratio", "CPU/tx ratio", "failed");
  using Runner = Figures (*)(const SimulatorThreads&, int, double);
  struct Master {
    const char* key;
    std::string name;
    Runner run;
    std::vector<double> rates, cpus, shares;
    // Summed over the rounds, unlike the vectors above, of which the medians are printed.
    long failed = 0;
  };
  for (const int lines : lineCounts) {
    // One set of simulators serves all masters and rounds of this line count, with no more threads
    // than lines.
    const SimulatorThreads simulators(lines, std::min(simulatorThreads, lines), {});
    std::vector<Master> masters;
    // The control goes in first because the ratios below take the front entry as their base.
    masters.push_back({"control", "control, one loop", RunControl, {}, {}, {}, 0});
    masters.push_back({"libmodbus",
                       lines == 1 ? "libmodbus, one thread" : "libmodbus, a thread a line",
                       RunLibmodbus,
                       {},
                       {},
                       {},
                       0});
    masters.push_back({"pymodbus", "pymodbus, one asyncio loop", RunPymodbus, {}, {}, {}, 0});
    std::erase_if(masters, [&only](const Master& m) { return !only.empty() && only != m.key; });
    // Rounds outside, masters inside: a machine that slows down or speeds up during the run
    // touches all masters, not just one.
    for (int round = 0; round < rounds; ++round) {
      for (Master& m : masters) {
        const Figures f = m.run(simulators, lines, seconds);
        m.rates.push_back(f.Rate());
        m.cpus.push_back(f.CpuMicros());
        // For libmodbus the CPU is a sum over threads, so this can pass one core: 4.5 s of CPU in
        // 3 s prints as 150%.
        m.shares.push_back(f.cpu / f.wall);
        m.failed += f.failed;
      }
    }
    // The base of both ratios. Against a row at half the control's rate and four times its CPU per
    // transaction, they print as 2.000 and 0.250.
    const double controlRate = Median(masters.front().rates);
    const double controlCpu = Median(masters.front().cpus);
    for (const Master& m : masters) {
      std::printf("%-6d %-27s %10.1f %10.2f %7.1f%% %11.3f %12.3f %7ld\n", lines, m.name.c_str(),
                  Median(m.rates), Median(m.cpus), 100 * Median(m.shares),
                  controlRate / Median(m.rates), controlCpu / Median(m.cpus), m.failed);
    }
    std::fflush(stdout);
  }
  std::printf("(ratios: the control's figure over the row's)\n");
  return 0;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
