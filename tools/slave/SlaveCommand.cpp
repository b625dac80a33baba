// tolvane slave: the slave simulator on a pseudo-terminal of its own, on a serial device or on
// TCP (raw or RFC 2217), served until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureFile.h"
#include "slave/SlaveServer.h"
#include "slave/TcpSlave.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/port/LineSettings.h"
#include "tolvane/platform/posix/EpollLoop.h"
#include "tools/Commands.h"
#include "tools/StopOnSignal.h"
#include "tools/Usage.h"
#include "tools/slave/SlaveOptions.h"

namespace tolvane::tools {

namespace {

void PrintError(const std::string& what) {
  std::fprintf(stderr, "tolvane slave: %s\n", what.c_str());
  std::fflush(stderr);
}

}  // namespace

int SlaveCommand(int argc, char** argv) {
  std::string error;
  const auto options = ParseSlaveOptions(std::vector<std::string>(argv, argv + argc), error);
  if (!options) {
    PrintError(error);
    std::fputs(
        "usage: tolvane slave (--pty | --device PATH [--settings TEXT] | --tcp [HOST:]PORT | "
        "--rfc2217 [HOST:]PORT) [--id LIST] [--live] [--pcap FILE] [fault options]; see tolvane "
        "slave --help\n",
        stderr);
    return 2;
  }
  if (options->help) {
    PrintHelp("slave");
    return 0;
  }

  // A paced reply is due at its own moment; the thread's default timer slack (50 us) would add
  // to every one of them, as line time that no line has.
  if (options->faults.paceBaud != 0) ::prctl(PR_SET_TIMERSLACK, 1UL);

  posix::EpollLoop loop;
  int status = 0;
  std::optional<capture::CaptureFile> capture;
  // Opened once the line has a name.
  const auto captureOn = [&](const std::string& line) -> port::FrameSink {
    if (options->pcap.empty()) return {};
    capture.emplace(loop, options->pcap, line, [&](const std::string& what) {
      PrintError("--pcap " + options->pcap + ": " + what);
    });
    return capture->Sink();
  };
  // Frames end at the silence of the line's rate, or of the paced one where a line has no rate.
  const std::uint32_t ownBaud =
      options->faults.paceBaud != 0 ? options->faults.paceBaud : port::kHighestBaud;
  try {
    StopOnSignal stopper(loop, [&loop] { loop.Stop(); });
    if (options->tcp) {
      // A client that goes away mid-reply is a failed write and the next connection, not the end.
      ::signal(SIGPIPE, SIG_IGN);
      slave::TcpSlave server(
          loop, options->tcpHost, options->tcpPort, slave::Addresses(options->ids), options->faults,
          options->rfc2217 ? slave::TcpFraming::Rfc2217 : slave::TcpFraming::Raw);
      if (options->live) server.Live();
      server.Frames(captureOn((options->rfc2217 ? "rfc2217://" : "tcp://") + server.Address()),
                    port::FrameGap(ownBaud));
      std::printf("%s %s\n", options->rfc2217 ? "RFC2217" : "TCP", server.Address().c_str());
      std::fflush(stdout);
      loop.Run();
      return 0;
    }
    std::unique_ptr<slave::PseudoTerminal> pty;
    std::unique_ptr<slave::SerialDevice> device;
    slave::SlaveServer::Line line{};
    if (options->pty) {
      pty = std::make_unique<slave::PseudoTerminal>();
      line = {pty->Fd(), slave::kPtySilence, false};
      std::printf("PTY %s\n", pty->Path().c_str());
      std::fflush(stdout);
    } else {
      try {
        port::ParseLineSettings(options->settings);
      } catch (const RuntimeFailure& failure) {
        PrintError("--settings: " + failure.Description());
        return 2;
      }
      device = std::make_unique<slave::SerialDevice>(options->device, options->settings);
      line = {device->Fd(), slave::DeviceSilence(device->Settings()), true};
    }
    slave::SlaveServer server(loop, line, slave::Addresses(options->ids), options->faults);
    if (options->live) server.Live();
    const std::uint32_t baud = device ? device->Settings().baud : ownBaud;
    server.Frames(captureOn(device ? options->device : pty->Path()), port::FrameGap(baud));
    server.OnLineGone([&](const std::string& what) {
      PrintError(what);
      status = 1;
      loop.Stop();
    });
    loop.Run();
  } catch (const RuntimeFailure& failure) {
    PrintError(failure.Description());
    return 1;
  }
  return status;
}

}  // namespace tolvane::tools
