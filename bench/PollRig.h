// The poller in the bench's own process: a config (TOML text, read as `tolvane poll` reads it),
// one control per line on the Linux serial port, all on one epoll loop, and a sink that counts
// what comes out. Optionally every query's first write to the line is timed, and the records go
// through the real output to /dev/null.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/PortSources.h"
#include "poll/ConfigReader.h"
#include "poll/OutputSink.h"
#include "poll/Poller.h"
#include "tolvane/host/Site.h"
#include "tolvane/platform/port/LoopTimer.h"
#include "tolvane/platform/port/SerialPort.h"
#include "tolvane/platform/posix/EpollLoop.h"
#include "tools/poll/DescriptorStream.h"

namespace tolvane::bench {

using Clock = std::chrono::steady_clock;

// When each frame of a given function code was handed to the line (its first byte), in order.
struct FirstBytes {
  std::uint8_t function = 0;
  std::vector<Clock::time_point> times;
};

// A byte source that notes the first write of each frame.
class TimedSource : public port::ByteSource {
 public:
  TimedSource(std::unique_ptr<port::ByteSource> inner, FirstBytes& log)
      : inner_(std::move(inner)), log_(log) {}
  int Open(const std::string& text, const port::LineSettings& s, EventLoop& loop,
           LineUp up) override {
    return inner_->Open(text, s, loop, std::move(up));
  }
  void Apply(const std::string& text, const port::LineSettings& s) override {
    inner_->Apply(text, s);
  }
  void Close() noexcept override { inner_->Close(); }
  port::Link Read(ByteBuffer& data, std::vector<std::int16_t>& events, bool toEnd) override {
    return inner_->Read(data, events, toEnd);
  }
  std::optional<std::size_t> Write(const std::uint8_t* bytes, std::size_t size) override {
    const Clock::time_point now = Clock::now();
    const std::optional<std::size_t> taken = inner_->Write(bytes, size);
    // A frame goes in one write unless the line was full; its first byte starts it.
    if (taken && *taken > 0 && size >= 2 && bytes[1] == log_.function) log_.times.push_back(now);
    return taken;
  }
  std::string Name() const override { return inner_->Name(); }
  std::optional<std::chrono::microseconds> OutputGap() const override {
    return inner_->OutputGap();
  }

 private:
  std::unique_ptr<port::ByteSource> inner_;
  FirstBytes& log_;
};

class CountingSink : public poll::RecordSink {
 public:
  void Take(const poll::Record& record) override {
    if (std::holds_alternative<poll::ValueRecord>(record.body)) {
      ++values;
    } else if (std::holds_alternative<poll::ErrorRecord>(record.body)) {
      ++errors;
    } else if (const auto* s = std::get_if<poll::StateRecord>(&record.body)) {
      (s->online ? onlines : offlines)++;
    } else if (const auto* s = std::get_if<poll::StatsRecord>(&record.body)) {
      Beat beat{values, offlines, {}};
      for (const poll::LineStats& line : s->lines) {
        beat.requests += line.requests;
        beat.timeouts += line.timeouts;
      }
      beat.lines.assign(s->lines.begin(), s->lines.end());
      beats.push_back(std::move(beat));
    }
  }
  // What each stats record said, and the counts when it came.
  struct Beat {
    long values = 0;  // so far
    long offlines = 0;
    std::vector<poll::LineStats> lines;
    long requests = 0;  // in its interval, all lines
    long timeouts = 0;
  };
  long values = 0, errors = 0, onlines = 0, offlines = 0;
  std::vector<Beat> beats;
};

struct PollRig {
  struct Options {
    std::optional<std::chrono::milliseconds> stats{};
    FirstBytes* firstBytes = nullptr;  // times the writes of this function code
    bool output = false;               // jsonl to /dev/null through the real output
  };

  PollRig(const std::string& toml, Options options) {
    poll::ConfigResult result = poll::ParseConfig(toml, "bench.toml", {});
    if (!result.config) {
      for (const auto& error : result.errors) {
        std::fprintf(stderr, "%s\n", poll::FormatConfigError("bench.toml", error).c_str());
      }
      std::exit(1);
    }
    config = std::move(*result.config);
    poll::Poller::Options pollerOptions;
    pollerOptions.stats = options.stats;
    pollerOptions.say = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    FirstBytes* timed = options.firstBytes;
    poll::SiteFactory factory = [this, timed](const poll::Line& line, Desktop& desktop) {
      posix::PortMap ports;
      ports.Map(1, line.portText);
      port::SourceFactory sources = posix::PortSources(std::move(ports));
      if (timed) {
        sources = [inner = std::move(sources), timed](std::int16_t port) {
          return std::make_unique<TimedSource>(inner(port), *timed);
        };
      }
      auto site =
          std::make_unique<host::Site>(std::make_unique<port::SerialPort>(loop, std::move(sources)),
                                       std::make_unique<port::LoopTimer>(loop), desktop, true);
      site->Control().CommPort(COM(1));
      return site;
    };
    poller = std::make_unique<poll::Poller>(loop, config, factory, pollerOptions);
    poller->AddSink(counts);
    if (options.output) {
      bool empty = true;
      std::string error;
      output = std::make_unique<poll::OutputSink>(
          loop, tools::AppendStream(loop, "/dev/null", empty, error),
          poll::OutputSink::Options{.config = &config},
          [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); },
          std::function<void()>{});
      poller->AddSink(*output);
    }
  }

  // Runs the loop until `done` holds or `bound` has passed.
  bool RunUntil(const std::function<bool()>& done, std::chrono::nanoseconds bound) {
    return loop.RunUntil(done, loop.Now() + bound);
  }
  void Stop() {
    bool ended = false;
    poller->Stop([&] { ended = true; });
    loop.RunUntil([&] { return ended; }, loop.Now() + std::chrono::seconds(5));
  }

  posix::EpollLoop loop;
  poll::Config config;
  CountingSink counts;
  std::unique_ptr<poll::OutputSink> output;
  std::unique_ptr<poll::Poller> poller;
};

}  // namespace tolvane::bench
