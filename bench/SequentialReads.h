// One master's sequential reads of ten holding registers from slave 1, timed: the control on a
// loop (through Repeater), or a libmodbus RTU master on a device. The figures are wall-clock time
// and the calling thread's CPU time over the counted reads, after a warm-up.
#pragma once

#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/CpuClock.h"
#include "bench/Reads.h"
#include "bench/Repeater.h"
#include "tolvane/control/Modbus.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::bench {

inline constexpr long kWarmUpReads = 50;

// `control` has its port open on `loop`.
inline Reads ControlReads(Modbus& control, posix::EpollLoop& loop, long n) {
  using namespace std::chrono_literals;
  Repeater repeater(control, loop, kWarmUpReads);
  repeater.Start();
  loop.RunUntil([&] { return repeater.Finished(); }, loop.Now() + 60s);
  repeater.good = repeater.bad = 0;
  repeater.Target(n);
  const Stopwatch clock;
  repeater.Start();
  loop.RunUntil([&] { return repeater.Finished(); }, loop.Now() + 600s);
  Reads f{repeater.good + repeater.bad, repeater.bad, clock.WallSeconds(), clock.CpuSeconds()};
  control.Advise(nullptr);  // the repeater goes first
  return f;
}

// Exits the program when the master cannot open `device`.
inline Reads LibmodbusReads(const std::string& device, int baud, long n) {
  modbus_t* ctx = modbus_new_rtu(device.c_str(), baud, 'N', 8, 1);
  if (ctx == nullptr || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "libmodbus master on %s: %s\n", device.c_str(), modbus_strerror(errno));
    std::exit(1);
  }
  std::uint16_t registers[10];
  for (long i = 0; i < kWarmUpReads; ++i) modbus_read_registers(ctx, 0, 10, registers);
  Reads f{n, 0, 0, 0};
  const Stopwatch clock;
  for (long i = 0; i < n; ++i) {
    if (modbus_read_registers(ctx, 0, 10, registers) != 10) ++f.failed;
  }
  f.wall = clock.WallSeconds();
  f.cpu = clock.CpuSeconds();
  modbus_close(ctx);
  modbus_free(ctx);
  return f;
}

}  // namespace tolvane::bench
