// The poller: one PollLine (its own control) per line of the config, all on one event loop, and
// every record they make handed to each record sink in turn.
//
// The seams for what sits beside the poller (the output, a broker client):
// - AddSink: a sink gets every value, error, state, plan, stats and write record, in order.
// - Submit: a write from outside (a line of standard input, a broker's set message) is checked
//   and converted at once and then queued on its line; whatever happens, exactly one write record
//   says how it ended, to every sink and to the submitter's `done`.
// - AddDropCounter: a sink that drops records (a slow output, a broker queue past its bound)
//   lets the stats record count them.
// A broker client is one more sink: it formats what it publishes with poll/RecordFormat.h (a
// record's JSON line, a value with its time), learns the writable points from the config, turns a
// `set` payload into a WriteValue with WriteValueOf (poll/WriteCommand.h) and hands it to Submit
// with the names its topic gives; the write record of that write comes back through `done`. The
// config's [mqtt] table is read into Config::mqtt only when ReadOptions::mqttAvailable says the
// build has the client.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "poll/Config.h"
#include "poll/PollLine.h"
#include "poll/Record.h"
#include "poll/WriteCommand.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::poll {

class Poller : private RecordSink {
 public:
  struct Options {
    // The time records carry.
    std::function<WallTime()> wall = [] { return std::chrono::system_clock::now(); };
    // What the user should hear on standard error, without the program's name.
    std::function<void(const std::string&)> say = [](const std::string&) {};
    // A stats record this often; none without.
    std::optional<std::chrono::milliseconds> stats;
  };
  using WriteCallback = std::function<void(const Record& writeRecord)>;

  // The config outlives the poller. Nothing is opened before Start.
  Poller(EventLoop& loop, const Config& config, const SiteFactory& factory, Options options);
  ~Poller() override;
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // A sink stays added until removed; it must outlive the poller or be removed first.
  void AddSink(RecordSink& sink);
  void RemoveSink(RecordSink& sink);
  void AddDropCounter(std::function<long()> counter);

  // Opens every line's port and starts every schedule.
  void Start();

  void Submit(const WriteRequest& request, WriteCallback done = {});
  // A write that could not even be read: answered with its write record all the same.
  void Refuse(const WriteTarget& target, const std::string& error, WriteCallback done = {});

  // One cycle only: no device gets a query after its first cycle, and `done` runs (once, from the
  // loop) when every device of every line has ended it. Whether every read of those cycles
  // succeeded:
  void OnFirstCycles(std::function<void()> done);
  bool FirstCyclesGood() const;

  // Sends nothing more; `ended` runs (once, from the loop) when no line has a query outstanding.
  void Stop(std::function<void()> ended);

 private:
  void Take(const Record& record) override;
  void Settled();
  void StatsDue();
  void WriteEnded(const WriteTarget& target, const std::string& error, const WriteCallback& done);

  EventLoop& loop_;
  const Config& config_;
  Options options_;
  std::vector<RecordSink*> sinks_;
  std::vector<std::function<long()>> dropCounters_;
  std::vector<std::unique_ptr<PollLine>> lines_;
  std::function<void()> firstCycles_;
  std::function<void()> ended_;
  bool stopping_ = false;
  EventLoop::Id statsTimer_ = 0;
  EventLoop::TimePoint statsDue_{};
  std::vector<LineStats> stats_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane::poll
