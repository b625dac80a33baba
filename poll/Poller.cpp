/*
 * Builds one PollLine per configured line and hands the records they make to every added sink.
 * Records come up through Take, while writes go down from Submit to the line found by name and
 * come back through WriteEnded, which tells the sinks and then the submitter. Settled watches for
 * the end of the first cycles and the end of a stop; the lines call it as queries end, and
 * OnFirstCycles and Stop call it themselves in case nothing is left to wait for. The notices it
 * posts check alive_ before they run.
 */
#include "poll/Poller.h"

#include <algorithm>

namespace tolvane::poll {

Poller::Poller(EventLoop& loop, const Config& config, const SiteFactory& factory, Options options)
    : loop_(loop), config_(config), options_(std::move(options)) {
  // All lines get the same hooks, so Settled is not told which line ended a query and has to ask
  // them all.
  PollLine::Hooks hooks;
  hooks.records = this;
  hooks.wall = options_.wall;
  hooks.say = options_.say;
  hooks.settled = [this] { Settled(); };
  for (const Line& line : config_.lines) {
    lines_.push_back(std::make_unique<PollLine>(loop_, line, factory, hooks));
  }
}

// Closures still held by the loop or a line share ownership of the flag and can read it after this
// object is gone. The stats timer captures only `this`, so it has to be cancelled.
Poller::~Poller() {
  *alive_ = false;
  if (statsTimer_ != 0) loop_.Cancel(statsTimer_);
}

void Poller::AddSink(RecordSink& sink) {
  sinks_.push_back(&sink);
}

void Poller::RemoveSink(RecordSink& sink) {
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), &sink), sinks_.end());
}

void Poller::AddDropCounter(std::function<long()> counter) {
  dropCounters_.push_back(std::move(counter));
}

void Poller::Start() {
  for (auto& line : lines_) line->Start();
  if (options_.stats) {
    statsDue_ = loop_.Now() + *options_.stats;
    statsTimer_ = loop_.At(statsDue_, [this] { StatsDue(); });
  }
}

void Poller::Take(const Record& record) {
  for (RecordSink* sink : sinks_) sink->Take(record);
}

void Poller::StatsDue() {
  // The timer has fired, so its id is cleared before the sinks run: a Stop called from inside Take
  // then has no spent id to cancel.
  statsTimer_ = 0;
  // The record below only views stats_, so the figures have to stay unchanged until Take returns.
  stats_.clear();
  for (auto& line : lines_) stats_.push_back(line->TakeStats());
  long dropped = 0;
  for (const auto& counter : dropCounters_) dropped += counter();
  Take(Record{options_.wall(), StatsRecord{stats_, dropped}});
  // A sink may have called Stop during Take, and a timer armed now would outlive it.
  if (stopping_) return;
  // On a fixed beat, so that a slow turn does not shift every later record.
  statsDue_ += *options_.stats;
  statsTimer_ = loop_.At(statsDue_, [this] { StatsDue(); });
}

void Poller::Submit(const WriteRequest& request, WriteCallback done) {
  const WriteTarget& target = request.target;
  const auto line = std::find_if(lines_.begin(), lines_.end(),
                                 [&](const auto& l) { return l->Config().name == target.line; });
  if (line == lines_.end()) return Refuse(target, "no line \"" + target.line + "\"", done);
  const std::vector<Device>& devices = (*line)->Config().devices;
  const auto device = std::find_if(devices.begin(), devices.end(),
                                   [&](const Device& d) { return d.name == target.device; });
  if (device == devices.end()) {
    return Refuse(target, "no device \"" + target.device + "\" on line \"" + target.line + "\"",
                  done);
  }
  const auto point = std::find_if(device->points.begin(), device->points.end(),
                                  [&](const Point& p) { return p.name == target.point; });
  if (point == device->points.end()) {
    return Refuse(target, "no point \"" + target.point + "\" on device \"" + target.device + "\"",
                  done);
  }
  if (!point->writable) {
    return Refuse(target, "point \"" + target.point + "\" is not writable", done);
  }
  std::string error;
  std::optional<Encoded> encoded = EncodeWrite(*point, request.value, error);
  if (!encoded) return Refuse(target, error, done);
  // Tested after the conversion, so a bad value is reported as such even while stopping. The
  // callback below copies target, because the request is only borrowed.
  if (stopping_) return Refuse(target, "the poller is stopping", done);
  (*line)->Write(static_cast<std::size_t>(device - devices.begin()), *point, std::move(*encoded),
                 [this, target, done, alive = alive_](const std::string& error) {
                   if (*alive) WriteEnded(target, error, done);
                 });
}

void Poller::Refuse(const WriteTarget& target, const std::string& error, WriteCallback done) {
  // An empty error means success in a write record, so a refusal without a reason is given one.
  WriteEnded(target, error.empty() ? "refused" : error, done);
}

void Poller::WriteEnded(const WriteTarget& target, const std::string& error,
                        const WriteCallback& done) {
  const Record record{options_.wall(), WriteRecord{&target, error}};
  Take(record);
  if (done) done(record);
}

void Poller::OnFirstCycles(std::function<void()> done) {
  firstCycles_ = std::move(done);
  for (auto& line : lines_) line->OneCycle();
  Settled();
}

bool Poller::FirstCyclesGood() const {
  return std::all_of(lines_.begin(), lines_.end(),
                     [](const auto& line) { return line->FirstCyclesGood(); });
}

void Poller::Stop(std::function<void()> ended) {
  stopping_ = true;
  ended_ = std::move(ended);
  if (statsTimer_ != 0) loop_.Cancel(statsTimer_);
  statsTimer_ = 0;
  for (auto& line : lines_) line->Stop();
  Settled();
}

void Poller::Settled() {
  // The exchange empties the member, so a later Settled finds nothing to post and the notice runs
  // once.
  const auto post = [this](std::function<void()>& notice) {
    loop_.Post([notice = std::exchange(notice, {}), alive = alive_] {
      if (*alive) notice();
    });
  };
  if (firstCycles_ && std::all_of(lines_.begin(), lines_.end(),
                                  [](const auto& line) { return line->FirstCyclesDone(); })) {
    post(firstCycles_);
  }
  if (ended_ &&
      std::all_of(lines_.begin(), lines_.end(), [](const auto& line) { return line->Idle(); })) {
    post(ended_);
  }
}

}  // namespace tolvane::poll
