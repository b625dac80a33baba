// tolvane monitor: listens to a line that others drive and prints each exchange, until SIGINT or
// SIGTERM; the figures of each --stats period, a capture with --pcap.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "capture/BusStats.h"
#include "capture/CaptureFile.h"
#include "capture/ExchangeLine.h"
#include "capture/Monitor.h"
#include "platform/TimeOfDay.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/SerialComponent.h"
#include "tolvane/platform/port/LineSettings.h"
#include "tolvane/platform/posix/EpollLoop.h"
#include "tolvane/platform/posix/ListeningPort.h"
#include "tools/Commands.h"
#include "tools/Usage.h"
#include "tools/StopOnSignal.h"
#include "tools/monitor/MonitorOptions.h"

namespace tolvane::tools {

namespace {

// On standard error, where the exchanges on standard output stay apart from it.
void Say(const std::string& what) {
  std::fprintf(stderr, "tolvane monitor: %s\n", what.c_str());
  std::fflush(stderr);
}

// Lines go out as they come, for a reader at the other end of a pipe.
void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// One character's line time: start bit, data bits, parity bit, stop bits.
std::chrono::nanoseconds CharacterTime(const port::LineSettings& settings) {
  const int bits =
      1 + settings.dataBits + (settings.parity == port::Parity::None ? 0 : 1) + settings.stopBits;
  return std::chrono::nanoseconds(1'000'000'000LL * bits / settings.baud);
}

}  // namespace

int MonitorCommand(int argc, char** argv) {
  std::string error;
  const auto options = ParseMonitorOptions(std::vector<std::string>(argv, argv + argc), error);
  if (!options) {
    Say(error);
    std::fputs(
        "usage: tolvane monitor DEVICE [--settings TEXT] [--slave LIST] [--timeout MS] "
        "[--stats SECONDS] [--pcap FILE]; see tolvane monitor --help\n",
        stderr);
    return 2;
  }
  if (options->help) {
    PrintHelp("monitor");
    return 0;
  }
  const port::LineSettings settings = port::ParseLineSettings(options->settings);
  const auto shown = [&](std::uint8_t slave) {
    return options->allSlaves || options->slaves.test(slave);
  };

  posix::EpollLoop loop;
  // Loop times as wall-clock times.
  const auto wallOffset = std::chrono::system_clock::now().time_since_epoch() -
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              loop.Now().time_since_epoch());
  const auto wall = [&](EventLoop::TimePoint time) {
    return TimeOfDay(std::chrono::system_clock::time_point(
        wallOffset +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(time.time_since_epoch())));
  };

  std::optional<capture::CaptureFile> capture;
  if (!options->pcap.empty()) {
    capture.emplace(loop, options->pcap, options->device,
                    [&](const std::string& what) { Say("--pcap " + options->pcap + ": " + what); });
  }
  capture::BusStats stats(settings);
  capture::Monitor monitor(
      loop, options->timeout, CharacterTime(settings),
      [&](const capture::Exchange& exchange) {
        stats.Add(exchange);
        if (shown(exchange.slave))
          PrintLine(capture::FormatExchange(exchange, wall(exchange.time)));
      },
      [&](const port::Frame& frame, capture::Direction direction) {
        if (capture) capture->Add(frame, direction);
      });
  auto periodStart = loop.Now();
  const auto printStats = [&] {
    const auto now = loop.Now();
    for (const std::string& line : stats.Lines(wall(now), now - periodStart, shown)) {
      PrintLine(line);
    }
    periodStart = now;
  };

  int status = 0;
  try {
    StopOnSignal stopper(loop, [&loop] { loop.Stop(); });
    posix::ListeningPort port(loop, options->device);
    port.Settings(options->settings);
    port.Frames([&](const port::Frame& frame) { monitor.Received(frame); });
    // The frames are what is watched; the receive buffer is only emptied.
    port.RThreshold(1);
    port.OnComm([&] {
      if (port.CommEvent() == kCommEventReceive) port.Input();
      if (port.CommEvent() == kCommErrorDeviceGone) {
        Say(options->device + " has gone away");
        status = 1;
        loop.Stop();
      }
    });
    port.PortOpen(true);
    Say("listening on " + options->device + " at " + options->settings);
    EventLoop::Id statsTimer = 0;
    std::function<void()> statsTick = [&] {
      printStats();
      statsTimer = loop.After(options->stats, statsTick);
    };
    if (options->stats.count() > 0) statsTimer = loop.After(options->stats, statsTick);
    loop.Run();
    loop.Cancel(statsTimer);
    port.PortOpen(false);  // the frame still being received is told first
    monitor.End();
    if (options->stats.count() > 0) printStats();
  } catch (const RuntimeFailure& failure) {
    Say(failure.Description());
    return 1;
  }
  return status;
}

}  // namespace tolvane::tools
