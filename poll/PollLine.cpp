/*
 * Polls the devices of one Modbus line and fits writes in between, with at most one query in
 * flight, held in current_. Start opens the port and queues each device by its due time; Pump
 * picks the next piece of work and Send puts it on the line. The control answers with an event,
 * which Reply, ExceptionReply or CommPortEventError turns into an Outcome for Finish. Finish
 * clears current_, posts the next Pump and passes the result on, as records to the hooks or as an
 * error text to the write's callback. While down_ is set, queries end as line errors until a
 * reopen succeeds.
 */
#include "poll/PollLine.h"

#include <algorithm>

#include "tolvane/control/Modbus.h"
#include "tolvane/platform/SerialComponent.h"
#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::poll {

namespace {

using std::chrono::duration;

double Milliseconds(std::chrono::nanoseconds span) {
  return duration<double, std::milli>(span).count();
}

// Frame lengths, for the line's busy share: address, function, CRC and what each carries.
constexpr long kReadRequestBytes = 8;
constexpr long kSingleWriteBytes = 8;  // request and reply of codes 5 and 6, reply of 16
constexpr long kExceptionBytes = 5;

// Nine fixed bytes: address, function, two each for start, count and CRC, and one for the byte
// count. Two registers make 13.
long MultiWriteBytes(std::size_t registers) {
  return 9 + 2 * static_cast<long>(registers);
}

// What the port keeps before it sends after receiving: the spec's gap, else none over TCP and
// the frame gap of the rate on a device.
std::chrono::microseconds GapOf(const Line& line) {
  if (line.port.gap) return *line.port.gap;
  if (line.port.kind == port::PortSpec::Kind::Tcp) return std::chrono::microseconds(0);
  return port::FrameGap(static_cast<std::uint32_t>(line.rate.Baud()));
}

}  // namespace

// The site is built with a reference to desktop_, so desktop_ must be ready before it and outlive
// it. Each DeviceState points into config_.devices, which must therefore stay where it is for the
// life of the line.
PollLine::PollLine(EventLoop& loop, const Line& config, const SiteFactory& factory, Hooks hooks)
    : loop_(loop),
      config_(config),
      hooks_(std::move(hooks)),
      desktop_(
          [this](const std::string& text) { hooks_.say("line " + config_.name + ": " + text); }),
      site_(factory(config, desktop_)),
      gap_(GapOf(config)) {
  site_->Control().Advise(this);
  for (const Device& device : config_.devices) {
    devices_.push_back(DeviceState{&device, PlanDevice(device)});
  }
}

// Posted callbacks and timers hold their own copy of alive_ and test it before they touch this
// object, so one that runs later does nothing. Unadvising stops the control from sending events to
// a line that is gone.
PollLine::~PollLine() {
  *alive_ = false;
  if (timer_ != 0) loop_.Cancel(timer_);
  site_->Control().Advise(nullptr);
}

void PollLine::Start() {
  Modbus& control = site_->Control();
  // The line settings go in before OpenPort, so that the port opens with them.
  control.BaudRate(config_.rate.setup.baudRate);
  control.Parity(config_.rate.setup.parity);
  control.DataBit(config_.rate.setup.dataBit);
  control.StopBit(config_.rate.setup.stopBit);
  control.RespondTimeOut(config_.timeoutMs);
  timeoutSet_ = config_.timeoutMs;
  // An exception reply is then seen as soon as its five bytes are in, not after the timeout.
  control.ExceptionRepliesEndQueries(true);
  const TimePoint now = loop_.Now();
  // A failed open shows only as a message on desktop_, so older messages are cleared first. The
  // devices are queued even then; EnsureOpen tries the port again once kReopenPause has passed.
  desktop_.Clear();
  control.OpenPort();
  if (desktop_.Latest()) {
    down_ = true;
    downNumber_ = desktop_.Latest()->number;
    reopenAt_ = now + kReopenPause;
  }
  // All devices are due at once, so the first round follows the order of the config.
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    devices_[i].due = now;
    Queue(i);
  }
  statsFrom_ = now;
  PostPump();
}

// Writes go out in the order given, ahead of reads, once the query in flight has ended. The point
// is kept by address and must outlive the write. `done` is called at once if the line is stopping,
// otherwise when the write ends or Stop drops it.
void PollLine::Write(std::size_t device, const Point& point, Encoded encoded, WriteDone done) {
  if (stopping_) {
    done("the poller is stopping");
    return;
  }
  writes_.push_back(PendingWrite{device, &point, std::move(encoded), std::move(done)});
  PostPump();
}

// Drops the resend and the timer and fails the waiting writes. A query in flight is left alone:
// its Finish still reports, and the Pump it posts returns at once.
void PollLine::Stop() {
  stopping_ = true;
  retry_.reset();
  if (timer_ != 0) loop_.Cancel(timer_);
  timer_ = 0;
  while (!writes_.empty()) {
    // Taken off the queue before its callback runs, so a callback that calls Write finds the queue
    // in order and is refused at once.
    PendingWrite write = std::move(writes_.front());
    writes_.pop_front();
    write.done("the poller is stopping");
  }
}

// A cycle counts once it has ended, whether its reads succeeded or not, so a silent device does
// not hold this up for good. With no devices it is true.
bool PollLine::FirstCyclesDone() const {
  return std::all_of(devices_.begin(), devices_.end(),
                     [](const DeviceState& device) { return device.cyclesEnded > 0; });
}

LineStats PollLine::TakeStats() {
  const TimePoint now = loop_.Now();
  LineStats stats = stats_;
  stats.line = &config_;
  const double elapsed = Milliseconds(now - statsFrom_);
  // 300 ms of frames in a 1000 ms window give 0.3. The cap is needed because a request's whole
  // time is counted when it is sent, even if the window closes halfway through it.
  stats.busy = elapsed > 0 ? std::min(1.0, Milliseconds(lineTime_) / elapsed) : 0;
  stats.lateMsP95 = late_.Percentile(95);
  stats.rttMsP50 = rtt_.Percentile(50);
  stats.rttMsP95 = rtt_.Percentile(95);
  // The counters start afresh, so each call covers just the time since the one before; the
  // percentiles must be read before this.
  stats_ = {};
  late_.Clear();
  rtt_.Clear();
  lineTime_ = {};
  statsFrom_ = now;
  return stats;
}

// --- Scheduling ---

void PollLine::Queue(std::size_t index) {
  DeviceState& device = devices_[index];
  // The new version makes any earlier entry of this device stale. Entries inside the queue cannot
  // be taken out, so Pump drops the stale ones when they reach the top.
  device.queued = ++versions_;
  // With oneCycle_ set, a device that has ended its cycle is not queued again.
  if (oneCycle_ && device.cyclesEnded > 0) return;
  queue_.push({device.offline ? device.probeDue : device.due, index, device.queued});
}

void PollLine::PostPump() {
  // Several calls in one turn of the loop share a single Pump. Posting it also keeps the next
  // query from being sent from inside the control's own event.
  if (pumpPosted_) return;
  pumpPosted_ = true;
  loop_.Post([this, alive = alive_] {
    if (!*alive) return;
    // Cleared before the hook and Pump run, so that either can post another.
    pumpPosted_ = false;
    if (hooks_.settled) hooks_.settled();
    Pump();
  });
}

void PollLine::Pump() {
  // With a query in flight there is nothing to choose; its Finish posts the next Pump.
  if (current_ || stopping_) return;
  // MarkDown leaves the closing to this point, because it can run inside an event of the very
  // control to be closed.
  if (closeNeeded_) {
    closeNeeded_ = false;
    site_->Control().ClosePort();
  }
  const TimePoint now = loop_.Now();
  // The gap after a reply holds for writes and resends as well, so it is tested before any work is
  // picked.
  if (now < quietUntil_) {
    ArmTimer(quietUntil_);
    return;
  }
  // Writes come before the resend and the due reads, and can thus fall between two reads of one
  // cycle.
  if (!writes_.empty()) {
    PendingWrite write = std::move(writes_.front());
    writes_.pop_front();
    Query query{Query::Kind::kWrite, write.device};
    query.write = std::move(write);
    Send(std::move(query));
    return;
  }
  if (retry_) {
    Query query = std::move(*retry_);
    retry_.reset();
    Send(std::move(query));
    return;
  }
  // Earliest due first; a tie goes to the device first in the config.
  while (!queue_.empty() && (queue_.top().version != devices_[queue_.top().device].queued ||
                             (oneCycle_ && devices_[queue_.top().device].cyclesEnded > 0))) {
    queue_.pop();
  }
  if (queue_.empty()) return;
  const Entry next = queue_.top();
  if (next.at > now) {
    ArmTimer(next.at);
    return;
  }
  queue_.pop();
  DeviceState& device = devices_[next.device];
  if (device.offline) {
    Send(Query{Query::Kind::kProbe, next.device, 0});
  } else {
    // Each read is measured against the due time of its cycle, so the second read of a cycle also
    // counts the time the first one took. Due at 1000 ms and sent at 1012 ms adds 12.
    late_.Add(Milliseconds(now - device.due));
    Send(Query{Query::Kind::kRead, next.device, device.next});
  }
}

void PollLine::ArmTimer(TimePoint at) {
  // There is one timer for the whole line. A new time replaces the old one, whether earlier or
  // later, since Pump works out the next wait afresh each time.
  if (timer_ != 0 && timerAt_ == at) return;
  if (timer_ != 0) loop_.Cancel(timer_);
  timerAt_ = at;
  timer_ = loop_.At(at, [this, alive = alive_] {
    if (!*alive) return;
    // The timer is spent; without this, ArmTimer could take it for one still running.
    timer_ = 0;
    Pump();
  });
}

bool PollLine::EnsureOpen() {
  if (!down_) return true;
  const TimePoint now = loop_.Now();
  if (now < reopenAt_) return false;
  // Moved on before the attempt, so failed opens stay kReopenPause apart. Queries in between end
  // at once with the number of the last failure.
  reopenAt_ = now + kReopenPause;
  Modbus& control = site_->Control();
  if (closeNeeded_) {
    closeNeeded_ = false;
    control.ClosePort();
  }
  desktop_.Clear();
  control.OpenPort();
  if (desktop_.Latest()) {
    downNumber_ = desktop_.Latest()->number;
    return false;
  }
  down_ = false;
  desktop_.Recovered();
  return true;
}

// Only records the failure; Pump closes the port, and EnsureOpen opens it again after the pause.
void PollLine::MarkDown(int number) {
  down_ = true;
  closeNeeded_ = true;
  downNumber_ = number;
  reopenAt_ = loop_.Now() + kReopenPause;
}

void PollLine::Send(Query query) {
  if (!EnsureOpen()) {
    // Finish takes its query from current_, so even one that never went out is put there first.
    current_ = std::move(query);
    Finish({Outcome::Kind::kLine, downNumber_}, nullptr, nullptr);
    return;
  }
  desktop_.Clear();
  query.transaction = Request(query);
  // Transaction 0 means the control did not take the request. The port is then treated as down,
  // under the number the control reported if it gave one.
  if (query.transaction == 0) {
    const int number = desktop_.Latest() ? desktop_.Latest()->number : kDeviceNotAvailable;
    MarkDown(number);
    current_ = std::move(query);
    Finish({Outcome::Kind::kLine, number}, nullptr, nullptr);
    return;
  }
  query.sent = loop_.Now();
  ++stats_.requests;
  lineTime_ += config_.rate.TimeOf(query.requestBytes);
  // Set only once the request has been accepted, because events are matched against the
  // transaction it returned.
  current_ = std::move(query);
}

std::int32_t PollLine::Request(Query& query) {
  Modbus& control = site_->Control();
  DeviceState& device = devices_[query.device];
  // Set only when it changes: each setting is a property change the site records.
  if (device.config->timeoutMs != timeoutSet_) {
    control.RespondTimeOut(device.config->timeoutMs);
    timeoutSet_ = device.config->timeoutMs;
  }
  const std::uint8_t slave = device.config->slave;
  if (query.write) {
    const PendingWrite& write = *query.write;
    // The control takes signed 16-bit numbers; the bits stay the same, so address 40000 is passed
    // as -25536.
    const auto address = static_cast<std::int16_t>(write.point->address);
    const std::vector<std::uint16_t>& registers = write.encoded.registers;
    if (write.point->table == Table::kCoil) {
      query.requestBytes = kSingleWriteBytes;
      return control.FC05_ForceSingleCoil_0X(slave, address, write.encoded.coil);
    }
    // The register count chooses the function: one register goes by code 6, several by code 16.
    if (registers.size() == 1) {
      query.requestBytes = kSingleWriteBytes;
      return control.FC06_PresetSingleRegister_4X(slave, address,
                                                  static_cast<std::int16_t>(registers[0]));
    }
    std::vector<std::int16_t> words(registers.begin(), registers.end());
    query.requestBytes = MultiWriteBytes(words.size());
    // Counted before the call, because `words` is moved from among the call's own arguments.
    const auto count = static_cast<std::int16_t>(words.size());
    return control.FC10_PresetMultiRegisters_4X(slave, address, count,
                                                HostArray<std::int16_t>(std::move(words)));
  }
  const PlannedRead& read = device.reads[query.read];
  const auto address = static_cast<std::int16_t>(read.address);
  const auto count = static_cast<std::int16_t>(read.count);
  query.requestBytes = kReadRequestBytes;
  switch (read.table) {
    case Table::kCoil:
      return control.FC01_ReadCoilStatus_0X(slave, address, count);
    case Table::kDiscrete:
      return control.FC02_ReadInputStatus_1X(slave, address, count);
    case Table::kInput:
      return control.FC04_ReadInputRegister_3X(slave, address, count);
    case Table::kHolding:
      return control.FC03_ReadHoldingRegister_4X(slave, address, count);
  }
  // Send takes 0 as a request that failed.
  return 0;
}

void PollLine::Finish(const Outcome& outcome, const std::vector<std::int16_t>* registers,
                      const std::vector<bool>* bits) {
  // The query is moved out and current_ cleared before any hook or callback runs, so they find the
  // line free. The Pump is only posted, so this result is dealt with before the next query goes
  // out.
  Query query = std::move(*current_);
  current_.reset();
  PostPump();
  const bool answered =
      outcome.kind == Outcome::Kind::kGood || outcome.kind == Outcome::Kind::kException;
  // Without a transaction nothing went out, so there are no times or counts to add.
  if (query.transaction != 0) {
    const TimePoint now = loop_.Now();
    if (outcome.replyBytes > 0) quietUntil_ = now + gap_;
    if (answered) rtt_.Add(Milliseconds(now - query.sent));
    lineTime_ += config_.rate.TimeOf(outcome.replyBytes);
    if (outcome.kind == Outcome::Kind::kTimeout) ++stats_.timeouts;
    if (outcome.kind == Outcome::Kind::kException) ++stats_.exceptions;
    if (outcome.kind == Outcome::Kind::kGaveUp) ++stats_.crc;
  }
  if (query.kind != Query::Kind::kWrite) {
    FinishRead(query, outcome, registers, bits);
    return;
  }
  DeviceState& device = devices_[query.device];
  // Any answer to a write, even an exception, shows that an offline device is back, so its reads
  // resume without waiting for the next probe.
  if (answered && device.offline) Online(device, loop_.Now());
  std::string error;
  switch (outcome.kind) {
    case Outcome::Kind::kGood:
      break;
    case Outcome::Kind::kTimeout:
      error = "timeout";
      break;
    case Outcome::Kind::kGaveUp:
      error = "crc";
      break;
    case Outcome::Kind::kException:
      error = "exception " + std::to_string(outcome.code);
      break;
    case Outcome::Kind::kLine:
      error = "line " + std::to_string(outcome.code);
      break;
  }
  // An empty text means the write succeeded.
  query.write->done(error);
}

void PollLine::FinishRead(Query& query, const Outcome& outcome,
                          const std::vector<std::int16_t>* registers,
                          const std::vector<bool>* bits) {
  // Read first, since EndRead may move the query into retry_.
  const std::size_t index = query.device;
  EndRead(query, outcome, registers, bits);
  // A resend goes first, as part of the same read; otherwise the device waits its turn again.
  if (!retry_) Queue(index);
}

void PollLine::EndRead(Query& query, const Outcome& outcome,
                       const std::vector<std::int16_t>* registers, const std::vector<bool>* bits) {
  DeviceState& device = devices_[query.device];
  const bool good = outcome.kind == Outcome::Kind::kGood;
  const bool answered = good || outcome.kind == Outcome::Kind::kException;
  const bool probe = query.kind == Query::Kind::kProbe;
  // Only a timeout is sent again, and not for a probe, which has its own beat. The read is not
  // over yet, so neither the cycle nor the error records hear of it.
  if (outcome.kind == Outcome::Kind::kTimeout && !probe && query.attempt < device.config->retries &&
      !stopping_) {
    ++query.attempt;
    retry_ = std::move(query);
    return;
  }
  if (probe) {
    if (!answered) {
      // On a fixed beat, so that a probe that waited behind due reads does not delay the next;
      // one that waited longer than the beat starts it again.
      const std::chrono::milliseconds beat(device.config->probeMs);
      // With a beat of 5 s, a probe due at 10.0 and sent at 10.2 is followed by one at 15.0; had
      // it been sent at 16.0, the next would be at 21.0.
      device.probeDue += beat;
      if (device.probeDue <= query.sent) device.probeDue = query.sent + beat;
      return;
    }
    // The probe is the device's first read, so its answer is used below as the start of a new
    // cycle, counted from when the probe was sent.
    Online(device, query.sent);
  }
  // Exception 2 is an illegal data address, which one bad point can cause for a whole span. The
  // span is split and device.next stays, so its parts are read next; with a single point left, the
  // exception is reported as that point's error.
  if (outcome.kind == Outcome::Kind::kException && outcome.code == 2 &&
      device.reads[query.read].points.size() > 1) {
    device.answered = true;
    Split(device, query.read);
    return;
  }
  if (good) {
    Values(device, device.reads[query.read], registers, bits);
  } else {
    Error(device, device.reads[query.read], outcome);
  }
  if (!good && device.cyclesEnded == 0) firstCyclesGood_ = false;
  // An exception counts as a sign of life too, so it keeps the device from going offline.
  if (answered) device.answered = true;
  Advance(device);
}

void PollLine::Advance(DeviceState& device) {
  if (++device.next >= device.reads.size()) EndCycle(device);
}

void PollLine::EndCycle(DeviceState& device) {
  ++device.cyclesEnded;
  // One answer in the cycle is enough to clear the count; only cycles without any answer,
  // offlineAfter of them in a row, take the device offline.
  if (device.answered) {
    device.failedCycles = 0;
  } else if (++device.failedCycles >= device.config->offlineAfter && !device.offline) {
    Offline(device);
  }
  // Every due time is served, late if the line was busy, but a device is never more than one
  // interval in arrears: due times older than that are served by its next cycle.
  const std::chrono::milliseconds interval(device.config->intervalMs);
  // With an interval of 1000 ms and a due time of 10.0 s, a cycle ending at 10.4 s makes the next
  // due at 11.0 s, and one ending at 14.5 s makes it 13.5 s.
  device.due = std::max(device.due + interval, loop_.Now() - interval);
  device.next = 0;
  device.answered = false;
}

void PollLine::Online(DeviceState& device, TimePoint cycleStart) {
  if (!device.offline) return;
  device.offline = false;
  device.failedCycles = 0;
  device.due = cycleStart;
  device.next = 0;
  device.answered = false;
  // Replaces the waiting probe entry with one for the new cycle. The index is the device's place
  // in devices_.
  Queue(static_cast<std::size_t>(&device - devices_.data()));
  Emit(StateRecord{&config_, device.config, true});
}

// Does not queue the device itself: FinishRead does so afterwards, and Queue then uses probeDue.
void PollLine::Offline(DeviceState& device) {
  device.offline = true;
  device.probeDue = loop_.Now() + std::chrono::milliseconds(device.config->probeMs);
  Emit(StateRecord{&config_, device.config, false});
}

void PollLine::Split(DeviceState& device, std::size_t read) {
  // A copy, because the erase below destroys the original and the record points at this one. That
  // pointer is good only until Emit returns.
  const PlannedRead span = device.reads[read];
  std::vector<PlannedRead> parts = SplitRead(span, *device.config);
  const auto at = device.reads.begin() + static_cast<std::ptrdiff_t>(read);
  device.reads.erase(at);
  // The parts take the place of the split read, so the order of the reads is kept. The new plan
  // stays in use for later cycles.
  device.reads.insert(device.reads.begin() + static_cast<std::ptrdiff_t>(read), parts.begin(),
                      parts.end());
  Emit(PlanRecord{&config_, device.config, &span});
}

void PollLine::Values(const DeviceState& device, const PlannedRead& read,
                      const std::vector<std::int16_t>* registers, const std::vector<bool>* bits) {
  // One record for all the read's values, its time taken once: only the point and value change.
  Record record{hooks_.wall(), ValueRecord{&config_, device.config, nullptr, false}};
  ValueRecord& body = std::get<ValueRecord>(record.body);
  std::uint16_t words[4];
  for (std::size_t index : read.points) {
    const Point& point = device.config->points[index];
    // The point's place in the reply: a point at 104 in a read from 100 starts at item 4. Points
    // the reply does not fully cover are passed over without a record.
    const std::size_t at = point.address - read.address;
    if (IsBitTable(read.table)) {
      if (!bits || at >= bits->size()) continue;
      body.value = static_cast<bool>((*bits)[at]);
    } else {
      const auto width = static_cast<std::size_t>(point.Width());
      if (!registers || at + width > registers->size()) continue;
      for (std::size_t i = 0; i < width; ++i) {
        words[i] = static_cast<std::uint16_t>((*registers)[at + i]);
      }
      body.value = DecodeRegisters(point, std::span<const std::uint16_t>(words, width));
    }
    body.point = &point;
    hooks_.records->Take(record);
  }
}

void PollLine::Error(const DeviceState& device, const PlannedRead& read, const Outcome& outcome) {
  std::string text;
  switch (outcome.kind) {
    case Outcome::Kind::kTimeout:
      text = "timeout";
      break;
    case Outcome::Kind::kGaveUp:
      text = "crc";
      break;
    case Outcome::Kind::kException:
      text = "exception " + std::to_string(outcome.code);
      break;
    default:
      text = "line " + std::to_string(outcome.code);
      break;
  }
  // One record covers the whole read and names all its points, as none of them got a value.
  Emit(ErrorRecord{&config_, device.config, std::move(text), read.points});
}

void PollLine::Emit(decltype(Record::body) body) {
  hooks_.records->Take(Record{hooks_.wall(), std::move(body)});
}

// --- The control's events ---

void PollLine::Reply(std::int32_t transaction, std::int16_t status,
                     const std::vector<std::int16_t>* registers, const std::vector<bool>* bits,
                     long replyBytes) {
  // A reply to a query that has already ended, or to none, is dropped, so a late answer cannot be
  // taken for that of the next query.
  if (!current_ || current_->transaction != transaction) return;
  switch (status) {
    case kStatusGoodReply:
      Finish({Outcome::Kind::kGood, 0, replyBytes}, registers, bits);
      break;
    case kStatusTimedOut:
      Finish({Outcome::Kind::kTimeout}, nullptr, nullptr);
      break;
    case kStatusGaveUp:
      Finish({Outcome::Kind::kGaveUp, 0, replyBytes}, nullptr, nullptr);
      break;
    default:
      // Any other status is reported as a line error, with the status itself as its code.
      Finish({Outcome::Kind::kLine, status}, nullptr, nullptr);
      break;
  }
}

void PollLine::FC01ReadCoilStatusRespond0X(std::int32_t transaction, std::int16_t status,
                                           std::int16_t, const std::vector<bool>& coils,
                                           std::int16_t count) {
  // Eight bits to a byte, rounded up, plus five bytes for address, function, byte count and CRC:
  // 10 coils make 7.
  Reply(transaction, status, nullptr, &coils, 5 + (count + 7) / 8);
}

void PollLine::FC02ReadInputStatusRespond1X(std::int32_t transaction, std::int16_t status,
                                            std::int16_t, const std::vector<bool>& inputs,
                                            std::int16_t count) {
  Reply(transaction, status, nullptr, &inputs, 5 + (count + 7) / 8);
}

void PollLine::FC03ReadHoldingRegisterRespond4X(std::int32_t transaction, std::int16_t status,
                                                std::int16_t,
                                                const std::vector<std::int16_t>& registers,
                                                std::int16_t count) {
  // Two bytes a register on top of the same five: 10 registers make 25.
  Reply(transaction, status, &registers, nullptr, 5 + 2L * count);
}

void PollLine::FC04ReadInputRegisterRespond3X(std::int32_t transaction, std::int16_t status,
                                              std::int16_t,
                                              const std::vector<std::int16_t>& registers,
                                              std::int16_t count) {
  Reply(transaction, status, &registers, nullptr, 5 + 2L * count);
}

void PollLine::FC05ForceSingleCoilRespond0X(std::int32_t transaction, std::int16_t status,
                                            std::int16_t) {
  Reply(transaction, status, nullptr, nullptr, kSingleWriteBytes);
}

void PollLine::FC06PresetSingleRegisterRespond4X(std::int32_t transaction, std::int16_t status,
                                                 std::int16_t) {
  Reply(transaction, status, nullptr, nullptr, kSingleWriteBytes);
}

void PollLine::FC10PresetMultiRegistersRespond4X(std::int32_t transaction, std::int16_t status,
                                                 std::int16_t) {
  Reply(transaction, status, nullptr, nullptr, kSingleWriteBytes);
}

void PollLine::CommPortEventError(std::int32_t, std::int16_t status, std::int16_t error) {
  // For a line error the port's own error says more than the general status, so that becomes the
  // code.
  const int code = status == kStatusLineError ? error : status;
  // Done even with no query in flight, so that the next one finds the port marked down.
  if (code == kCommErrorDeviceGone) MarkDown(code);
  // The event's transaction is not compared: a port error ends whatever query is in flight.
  if (current_ && current_->transaction != 0)
    Finish({Outcome::Kind::kLine, code}, nullptr, nullptr);
}

void PollLine::ExceptionReply(std::int32_t transaction, std::uint8_t, std::uint8_t code) {
  if (!current_ || current_->transaction != transaction) return;
  Finish({Outcome::Kind::kException, code, kExceptionBytes}, nullptr, nullptr);
}

}  // namespace tolvane::poll
