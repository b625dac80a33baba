// tolvane poll: the poller over the lines a config lists, until SIGINT or SIGTERM, --for, or one
// cycle with --once. Records go to standard output or the config's file; with csv or influx,
// the records other than values go to standard error as JSON lines. Standard input, when it is
// not a terminal, carries write commands.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureFile.h"
#include "poll/CommandLines.h"
#include "poll/ConfigReader.h"
#include "poll/OutputSink.h"
#include "poll/Poller.h"
#include "tolvane/host/LineSite.h"
#include "tolvane/platform/port/PortSpec.h"
#include "tolvane/platform/posix/EpollLoop.h"
#include "tools/Commands.h"
#include "tools/StopOnSignal.h"
#include "tools/Usage.h"
#include "tools/poll/DescriptorStream.h"
#include "tools/poll/MqttLink.h"
#include "tools/poll/PollOptions.h"

namespace tolvane::tools {

namespace {

// How long a clean end waits for the output to drain.
constexpr std::chrono::seconds kDrainBound{5};

void Say(const std::string& what) {
  std::fprintf(stderr, "tolvane poll: %s\n", what.c_str());
  std::fflush(stderr);
}

std::string HostName() {
  char name[256] = {};
  // The buffer starts zeroed and its last byte is held back, so a name cut to fit still ends in a
  // zero.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// Each line's control on its port. A connection to a device server that cannot be made shows
// as the line gone; why is said once per reason. With a capture, each line's frames go to its
// interface, numbered as the config lists the lines.
poll::SiteFactory LineSites(EventLoop& loop, const poll::Config& config,
                            capture::CaptureFile* capture) {
  // The factory keeps references to the loop and the config, so both must outlive the poller it is
  // given to.
  return [&loop, &config, capture](const poll::Line& line, Desktop& desktop) {
    auto site = std::make_unique<host::LineSite>(loop, line.port, desktop, nullptr);
    if (capture) {
      const auto found = std::find_if(config.lines.begin(), config.lines.end(),
                                      [&](const poll::Line& l) { return l.name == line.name; });
      // The interface number is the line's place in the config, so the third line gets 2. Run
      // builds the capture's name list by walking the same lines in the same order, and the two
      // must stay in step.
      capture->Attach(site->Port(), static_cast<std::uint32_t>(found - config.lines.begin()));
    }
    site->Port().OnConnectError(
        [name = line.name, said = std::string()](const std::string& reason) mutable {
          // Only the last reason is kept, in the lambda itself: failures A, A, B, A print A, B, A.
          if (reason == said) return;
          said = reason;
          Say("line " + name + ": " + reason);
        });
    return std::unique_ptr<host::Site>(std::move(site));
  };
}

// --port LINE=SPEC, checked as the config's own port would be.
bool OverridePorts(const PollOptions& options, poll::Config& config) {
  // Assignments apply in the order given, so `--port a=X --port a=Y` leaves line a on Y, though X
  // must parse too.
  for (const auto& [name, spec] : options.ports) {
    const auto line = std::find_if(config.lines.begin(), config.lines.end(),
                                   [&name = name](const poll::Line& l) { return l.name == name; });
    if (line == config.lines.end()) {
      Say("--port: " + options.config + " has no line '" + name + "'");
      return false;
    }
    std::string error;
    const std::optional<port::PortSpec> parsed = port::ParsePortSpec(spec, error);
    if (!parsed) {
      Say("--port " + name + "=" + spec + ": " + error);
      return false;
    }
    // LineSites builds the line's site from this field, so the override has to be in place before
    // Run.
    line->port = *parsed;
    line->portText = spec;
  }
  return true;
}

void PrintPlan(const poll::Config& config) {
  for (const poll::Line& line : config.lines) {
    for (const poll::Device& device : line.devices) {
      for (const poll::PlannedRead& read : poll::PlanDevice(device)) {
        std::printf("%s\n", poll::PlanText(line, device, read).c_str());
      }
    }
  }
  if (config.mqtt) {
    const mqtt::Settings& mqtt = config.mqtt->settings;
    std::string text = "MQTT " + mqtt.url + " client_id=" + mqtt.clientId + " topic=" + mqtt.topic +
                       " qos=" + std::to_string(mqtt.qos) + " queue=" + std::to_string(mqtt.queue);
    if (!mqtt.username.empty()) text += " username=" + mqtt.username;
    // The path is printed, not what the file holds.
    if (!mqtt.passwordFile.empty()) text += " password_file=" + mqtt.passwordFile;
    if (!mqtt.caFile.empty()) text += " ca_file=" + mqtt.caFile;
    if (!mqtt.certFile.empty()) text += " cert_file=" + mqtt.certFile;
    if (!mqtt.keyFile.empty()) text += " key_file=" + mqtt.keyFile;
    std::printf("%s\n", text.c_str());
  }
  std::fflush(stdout);
}

// Standard input's write commands, read on the loop.
class CommandInput {
 public:
  CommandInput(EventLoop& loop, poll::Poller& poller)
      : loop_(loop),
        lines_([&poller](std::string_view line) { Submit(poller, line); },
               [&poller] {
                 // No parsed command exists here to take a target from, so the refusal carries an
                 // empty one.
                 poller.Refuse({}, "a command is at most " +
                                       std::to_string(poll::kMaxCommandLength) + " bytes");
               }) {
    // The watch holds `this`, which a copy would not carry over, and the line callbacks hold the
    // poller by reference, so the poller must outlive this object.
    watch_ = loop_.Watch(STDIN_FILENO, EventLoop::kReadable, [this](unsigned) { Read(); });
  }
  ~CommandInput() {
    if (watch_ != 0) loop_.Unwatch(watch_);
  }
  CommandInput(const CommandInput&) = delete;
  CommandInput& operator=(const CommandInput&) = delete;

 private:
  static void Submit(poll::Poller& poller, std::string_view line) {
    poll::WriteTarget target;
    std::string error;
    if (auto request = poll::ParseWriteCommand(line, target, error)) {
      poller.Submit(*request);
    } else {
      poller.Refuse(target, error);
    }
  }

  // Takes at most one chunk per wakeup, so a long input shares the loop with the polling. Chunks
  // follow the reads and not the line breaks: one command can be spread over two Feed calls.
  void Read() {
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n > 0) {
      lines_.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
      return;
    }
    // Zero bytes means end of file, and any other read error is treated alike. The watch has to
    // go, since a descriptor at its end stays readable and would keep waking the loop; watch_ at 0
    // keeps the destructor from removing it again. Polling goes on without commands.
    loop_.Unwatch(watch_);
    watch_ = 0;
    lines_.End();
  }

  EventLoop& loop_;
  poll::CommandLines lines_;
  EventLoop::Id watch_ = 0;
};

// The [mqtt] table's password file, read as the run would read it: a fault of the config.
bool MqttReady(const poll::Config& config, const std::string& hostName) {
  std::string error;
  if (!config.mqtt || MqttUsable(config, hostName, error)) return true;
  std::fprintf(stderr, "%s\n",
               poll::FormatConfigError(config.file,
                                       {config.mqtt->passwordFileWhere, "password_file: " + error})
                   .c_str());
  return false;
}

// Builds everything on one loop, runs it until `stop`, then lets the output drain. The output is
// opened before the poller exists, and the sinks, drop counters and first-cycle hook are attached
// before the poller starts, so that they miss nothing. Returns 2 when the output or the broker
// link cannot be set up, 1 when --once ends without good first cycles, otherwise 0.
int Run(const PollOptions& options, const poll::Config& config, const std::string& hostName) {
  posix::EpollLoop loop;
  bool empty = true;
  std::string error;
  std::unique_ptr<DescriptorStream> stream;
  if (config.output.file == "-") {
    stream = StandardStream(loop, STDOUT_FILENO, empty, error);
    if (!stream) {
      Say("cannot write to standard output: " + error);
      return 2;
    }
  } else {
    stream = AppendStream(loop, config.output.file, empty, error);
    if (!stream) {
      std::fprintf(stderr, "%s\n",
                   poll::FormatConfigError(
                       config.file, {config.output.fileWhere,
                                     "file: cannot append to " + config.output.file + ": " + error})
                       .c_str());
      return 2;
    }
  }

  // Outlives the poller, whose ports feed it.
  std::optional<capture::CaptureFile> capture;
  if (!options.pcap.empty()) {
    std::vector<std::string> names;
    for (const poll::Line& line : config.lines) names.push_back(line.name);
    capture.emplace(loop, options.pcap, names, [&options](const std::string& what) {
      Say("--pcap " + options.pcap + ": " + what);
    });
  }

  bool stopping = false;
  bool ended = false;
  std::unique_ptr<poll::Poller> poller;
  std::unique_ptr<MqttLink> broker;
  // Signals, the --for timer, the first cycles and the output sink share this lambda, and more
  // than one may call it in a run; the flag lets only the first begin the shutdown. It takes
  // poller and broker by reference because both are still null here.
  const auto stop = [&] {
    if (stopping) return;
    stopping = true;
    poller->Stop([&] {
      // Set only once the poller has finished stopping; the drain wait after the loop depends on
      // it.
      ended = true;
      // The broker gets the last records, then `offline`.
      if (broker) {
        broker->Stop([&] { loop.Stop(); });
      } else {
        loop.Stop();
      }
    });
  };

  poll::Poller::Options pollerOptions;
  pollerOptions.say = Say;
  pollerOptions.stats = options.stats;
  poller = std::make_unique<poll::Poller>(
      loop, config, LineSites(loop, config, capture ? &*capture : nullptr), pollerOptions);

  poll::OutputSink::Options outputOptions;
  outputOptions.format = config.output.format;
  // `empty` was handed to the call that opened the stream, so the header goes by what was there at
  // opening.
  outputOptions.csvHeader = empty;
  outputOptions.config = &config;
  poll::OutputSink output(loop, std::move(stream), outputOptions, Say, stop);
  poller->AddSink(output);
  poller->AddDropCounter([&output] { return output.Dropped(); });

  // csv and influx carry values only; the rest is said on standard error.
  std::unique_ptr<poll::OutputSink> rest;
  if (config.output.format != poll::OutputFormat::kJsonl) {
    bool unused = true;
    if (auto errors = StandardStream(loop, STDERR_FILENO, unused, error)) {
      poll::OutputSink::Options restOptions;
      restOptions.select = poll::OutputSink::Select::kAllButValues;
      // This sink gets an empty function where the main output got `stop`, so it has no way to end
      // the run.
      rest = std::make_unique<poll::OutputSink>(loop, std::move(errors), restOptions, Say,
                                                std::function<void()>{});
      poller->AddSink(*rest);
      poller->AddDropCounter([&rest] { return rest->Dropped(); });
    }
  }

  if (config.mqtt) {
    broker = MakeMqttLink(loop, config, *poller, hostName, Say, error);
    if (!broker) {
      Say("mqtt: " + error);
      return 2;
    }
  }

  std::optional<CommandInput> input;
  if (!::isatty(STDIN_FILENO)) input.emplace(loop, *poller);
  StopOnSignal signals(loop, stop);
  // The time counts from here, so connecting to the ports and the broker uses it up too.
  if (options.runFor) loop.After(*options.runFor, stop);
  if (options.once) poller->OnFirstCycles(stop);

  if (broker) broker->Start();
  poller->Start();
  loop.Run();
  const auto drained = [&] { return output.Idle() && (!rest || rest->Idle()); };
  // Run has returned, so the loop is run again to let queued output leave, for at most 5 seconds.
  // When the poller's stop did not complete there is no wait, and the check below reports at once
  // whatever is left.
  if (ended) loop.RunUntil(drained, loop.Now() + kDrainBound);
  if (!drained()) Say("the output did not drain; records were lost");
  // Without --once, devices that failed do not change the exit status.
  if (options.once && !poller->FirstCyclesGood()) return 1;
  return 0;
}

}  // namespace

// Checks come first and the run last: options, config, port overrides, then the broker's password
// file. A refusal at any of them returns 2, and --check branches off only after all of them, so it
// meets the same faults a run would meet up to there.
int PollCommand(int argc, char** argv) {
  std::string error;
  const auto options = ParsePollOptions(std::vector<std::string>(argv, argv + argc), error);
  if (!options) {
    Say(error);
    std::fputs(
        "usage: tolvane poll CONFIG [--once] [--for SECONDS] [--check] [--stats SECONDS] "
        "[--port LINE=SPEC]... [--pcap FILE]; see tolvane poll --help\n",
        stderr);
    return 2;
  }
  if (options->help) {
    PrintHelp("poll");
    return 0;
  }
  poll::ReadOptions readOptions;
  readOptions.hostName = HostName();
  readOptions.mqttAvailable = MqttBuilt();
  poll::ConfigResult result = poll::ReadConfigFile(options->config, readOptions);
  if (!result.config) {
    for (const poll::ConfigError& fault : result.errors) {
      std::fprintf(stderr, "%s\n", poll::FormatConfigError(options->config, fault).c_str());
    }
    return 2;
  }
  if (!OverridePorts(*options, *result.config)) return 2;
  if (!MqttReady(*result.config, readOptions.hostName)) return 2;
  if (options->check) {
    PrintPlan(*result.config);
    return 0;
  }
  // A reader that went away shows as EPIPE on the output, which ends the run cleanly.
  std::signal(SIGPIPE, SIG_IGN);
  return Run(*options, *result.config, readOptions.hostName);
}

}  // namespace tolvane::tools
