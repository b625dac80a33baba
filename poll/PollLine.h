// One line under the poller: its own control (made by the site factory), the schedule of its
// devices' reads, and one query at a time, every one through the control's request methods and
// events.
//
// The schedule: every read of a device is due each interval_ms; the line serves what is due
// earliest first (ties in config order), so a read that comes due while the line is busy waits,
// none is skipped and none runs twice for one due time; the wait is its lateness. On a line that
// cannot keep up, no device falls more than one interval in arrears (older due times are served
// by its next cycle), so a slower device or a probe is never starved by a faster device's
// backlog. A write goes next, right after the query outstanding. A timeout is resent up to
// `retries` times (after any write waiting). A device whose every read in offline_after cycles in a
// row got no reply is offline: it then gets one probe (its first read) every probe_ms and nothing
// else, and the first reply brings it back online on a fresh schedule. An exception reply is a
// reply: the device is there. A span refused with exception 2 is read point by point from then on
// (one plan record).
//
// A port that cannot be opened, or goes away, fails the queries due meanwhile with "line
// <number>" at once and is opened again at most once per kReopenPause.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "poll/Config.h"
#include "poll/LineDesktop.h"
#include "poll/PointValue.h"
#include "poll/ReadPlan.h"
#include "poll/Record.h"
#include "poll/Samples.h"
#include "tolvane/control/ModbusEvents.h"
#include "tolvane/host/Site.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::poll {

inline constexpr std::chrono::milliseconds kReopenPause{1000};

// Makes the site of a line's control: its control's CommPort opens the line's port. Settings
// and the reply timeout are the line's to set.
using SiteFactory = std::function<std::unique_ptr<host::Site>(const Line& line, Desktop& desktop)>;

// What a write's result is: empty for a good reply, else the error as records write it.
using WriteDone = std::function<void(const std::string& error)>;

class PollLine : private ModbusEvents {
 public:
  struct Hooks {
    RecordSink* records = nullptr;
    std::function<WallTime()> wall;
    std::function<void(const std::string&)> say;  // a message for standard error
    std::function<void()> settled;                // a query ended (posted, never from inside)
  };

  PollLine(EventLoop& loop, const Line& config, const SiteFactory& factory, Hooks hooks);
  ~PollLine() override;
  PollLine(const PollLine&) = delete;
  PollLine& operator=(const PollLine&) = delete;

  const Line& Config() const { return config_; }

  // Opens the port and makes every read due now.
  void Start();
  // Queues a write to point of device (an index into the line's devices); `done` runs once.
  void Write(std::size_t device, const Point& point, Encoded encoded, WriteDone done);
  // Sends nothing more; writes still queued end with an error.
  void Stop();
  // No query is outstanding.
  bool Idle() const { return !current_.has_value(); }

  // From now on a device that has ended its first cycle gets no more queries (--once).
  void OneCycle() { oneCycle_ = true; }
  // Every device has ended its first cycle, and whether every read of those cycles succeeded.
  bool FirstCyclesDone() const;
  bool FirstCyclesGood() const { return firstCyclesGood_; }

  // The figures since the last call.
  LineStats TakeStats();

 private:
  using TimePoint = EventLoop::TimePoint;

  struct DeviceState {
    const Device* config;
    std::vector<PlannedRead> reads;
    TimePoint due{};        // of the cycle under way
    std::size_t next = 0;   // its next read
    bool answered = false;  // some read of this cycle got a reply
    int failedCycles = 0;
    bool offline = false;
    TimePoint probeDue{};
    long cyclesEnded = 0;
    std::uint64_t queued = 0;  // the version of its entry in the queue; older ones are stale
  };
  // A device's place in the line's queue: when it is due (or its probe), ties in config order.
  struct Entry {
    TimePoint at;
    std::size_t device;
    std::uint64_t version;
    bool operator>(const Entry& other) const {
      return std::pair(at, device) > std::pair(other.at, other.device);
    }
  };
  struct PendingWrite {
    std::size_t device;
    const Point* point;
    Encoded encoded;
    WriteDone done;
  };
  struct Query {
    enum class Kind { kRead, kProbe, kWrite };
    Query(Kind k, std::size_t d, std::size_t r = 0) : kind(k), device(d), read(r) {}
    Kind kind;
    std::size_t device = 0;
    std::size_t read = 0;  // kRead, kProbe
    int attempt = 0;       // resends so far
    std::optional<PendingWrite> write;
    std::int32_t transaction = 0;
    TimePoint sent{};
    long requestBytes = 0;
  };
  // How a query ended.
  struct Outcome {
    enum class Kind { kGood, kTimeout, kGaveUp, kException, kLine } kind;
    int code = 0;  // kException: the exception code; kLine: the line event or failure number
    long replyBytes = 0;
  };

  // --- Scheduling ---
  // (Re)places the device in the queue at its due time, or its probe's while offline.
  void Queue(std::size_t device);
  void PostPump();
  void Pump();
  void ArmTimer(TimePoint at);
  bool EnsureOpen();
  void MarkDown(int number);
  void Send(Query query);
  std::int32_t Request(Query& query);  // sets its requestBytes
  void Finish(const Outcome& outcome, const std::vector<std::int16_t>* registers,
              const std::vector<bool>* bits);
  void FinishRead(Query& query, const Outcome& outcome, const std::vector<std::int16_t>* registers,
                  const std::vector<bool>* bits);
  void EndRead(Query& query, const Outcome& outcome, const std::vector<std::int16_t>* registers,
               const std::vector<bool>* bits);
  void Advance(DeviceState& device);
  void EndCycle(DeviceState& device);
  void Online(DeviceState& device, TimePoint cycleStart);
  void Offline(DeviceState& device);
  void Split(DeviceState& device, std::size_t read);
  void Values(const DeviceState& device, const PlannedRead& read,
              const std::vector<std::int16_t>* registers, const std::vector<bool>* bits);
  void Error(const DeviceState& device, const PlannedRead& read, const Outcome& outcome);
  void Emit(decltype(Record::body) body);

  // --- The control's events ---
  void Reply(std::int32_t transaction, std::int16_t status,
             const std::vector<std::int16_t>* registers, const std::vector<bool>* bits,
             long replyBytes);
  void FC01ReadCoilStatusRespond0X(std::int32_t, std::int16_t, std::int16_t,
                                   const std::vector<bool>&, std::int16_t) override;
  void FC02ReadInputStatusRespond1X(std::int32_t, std::int16_t, std::int16_t,
                                    const std::vector<bool>&, std::int16_t) override;
  void FC03ReadHoldingRegisterRespond4X(std::int32_t, std::int16_t, std::int16_t,
                                        const std::vector<std::int16_t>&, std::int16_t) override;
  void FC04ReadInputRegisterRespond3X(std::int32_t, std::int16_t, std::int16_t,
                                      const std::vector<std::int16_t>&, std::int16_t) override;
  void FC05ForceSingleCoilRespond0X(std::int32_t, std::int16_t, std::int16_t) override;
  void FC06PresetSingleRegisterRespond4X(std::int32_t, std::int16_t, std::int16_t) override;
  void FC10PresetMultiRegistersRespond4X(std::int32_t, std::int16_t, std::int16_t) override;
  void CommPortEventError(std::int32_t, std::int16_t, std::int16_t) override;
  void ExceptionReply(std::int32_t transaction, std::uint8_t function, std::uint8_t code) override;

  EventLoop& loop_;
  const Line& config_;
  Hooks hooks_;
  LineDesktop desktop_;
  std::unique_ptr<host::Site> site_;
  std::vector<DeviceState> devices_;
  // The devices waiting for their next query, earliest first; a device whose query is on the
  // line has no entry until it ends.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  std::uint64_t versions_ = 0;
  std::deque<PendingWrite> writes_;
  std::optional<Query> current_;
  std::optional<Query> retry_;
  bool stopping_ = false;
  bool oneCycle_ = false;
  bool pumpPosted_ = false;
  EventLoop::Id timer_ = 0;
  TimePoint timerAt_{};
  // The silence the port keeps after a reply before it sends; the next query is chosen only once
  // it has passed, so that a write that comes meanwhile still goes first.
  std::chrono::microseconds gap_{0};
  std::int32_t timeoutSet_ = 0;  // the reply timeout last given to the control
  TimePoint quietUntil_{};
  bool down_ = false;
  bool closeNeeded_ = false;
  int downNumber_ = 0;
  TimePoint reopenAt_{};
  bool firstCyclesGood_ = true;

  // Stats since the last TakeStats.
  LineStats stats_;
  Samples late_;
  Samples rtt_;
  std::chrono::nanoseconds lineTime_{0};
  TimePoint statsFrom_{};

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane::poll
