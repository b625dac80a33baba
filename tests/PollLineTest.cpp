// The schedule of the poller's lines, on the fake loop and fake lines with deterministic time:
// slaves answer 10 ms after each request (FakeBus), and every record is kept as its JSON line.
#include "poll/PollLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakeSerial.h"
#include "platform/fake/ScriptedLine.h"
#include "poll/Poller.h"
#include "poll/RecordFormat.h"
#include "support/FakeBus.h"
#include "tolvane/platform/port/LoopTimer.h"

namespace tolvane::poll {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeBus;
using ::testing::HasSubstr;

// Builds a point from its table: a bit table forces bool whatever `type` says, and only holding
// registers and coils come out writable. Everything else, such as the scale, stays at Point's
// default until a test changes it.
Point Register(const char* name, std::uint16_t address, Table table = Table::kHolding,
               ValueType type = ValueType::kUint16) {
  Point point;
  point.name = name;
  point.table = table;
  point.address = address;
  point.type = IsBitTable(table) ? ValueType::kBool : type;
  point.writable = table == Table::kHolding || table == Table::kCoil;
  return point;
}

// With no retries and a timeout of 100 ms, a silent slave holds the line for exactly 100 ms a
// read. The timings expected below rest on these two values wherever a test does not set its own.
Device MakeDevice(const char* name, std::uint8_t slave, std::vector<Point> points,
                  std::int32_t intervalMs = 100) {
  Device device;
  device.name = name;
  device.slave = slave;
  device.intervalMs = intervalMs;
  device.timeoutMs = 100;
  device.retries = 0;
  device.points = std::move(points);
  return device;
}

// Keeps each record as text, in the order the poller hands them over, so that tests can compare
// whole lines or pick some out by a piece of their JSON.
class Recorder : public RecordSink {
 public:
  void Take(const Record& record) override {
    std::string line;
    AppendJsonl(line, record);
    // Drops the character that ends the line, so that what is kept ends with the closing brace, as
    // the expected strings do.
    line.pop_back();
    lines.push_back(line);
  }
  // The records that hold `text`.
  std::vector<std::string> With(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  std::vector<std::string> lines;
};

// A poller over fake lines, one bus each.
struct Rig {
  // The loop comes first because the fake lines, the buses and the poller hold on to it; members
  // are destroyed in reverse order, so it outlives them.
  fake::FakeLoop loop;
  Config config;
  std::vector<std::unique_ptr<fake::ScriptedLine>> lines;
  std::vector<std::unique_ptr<FakeBus>> buses;
  Recorder records;
  // Made by Start, not with the rig, so that lines and faults can be set up first.
  std::unique_ptr<Poller> poller;

  // Puts the line's settings, its fake and its bus at the same index in three vectors, which Bus,
  // Requests and the site factory rely on. Lines are named l1, l2 and so on. The reference
  // returned points into config.lines, so a further AddLine may leave it dangling: finish with it
  // first.
  Line& AddLine(std::vector<Device> devices) {
    Line line;
    line.name = "l" + std::to_string(config.lines.size() + 1);
    line.port.gap = 0us;  // as the fake line keeps none
    line.devices = std::move(devices);
    config.lines.push_back(std::move(line));
    lines.push_back(std::make_unique<fake::ScriptedLine>(loop));
    lines.back()->OutputGap(0us);
    buses.push_back(std::make_unique<FakeBus>(loop, *lines.back()));
    return config.lines.back();
  }
  FakeBus& Bus(std::size_t i = 0) { return *buses.at(i); }

  void Start(std::optional<std::chrono::milliseconds> stats = std::nullopt) {
    SiteFactory factory = [this](const Line& line, Desktop& desktop) {
      // The line's position in config.lines picks its fake. This holds only while the poller
      // passes references to the elements of this very vector, so add every line before Start.
      const auto index = static_cast<std::size_t>(&line - config.lines.data());
      return std::make_unique<host::Site>(std::make_unique<fake::FakeSerial>(*lines.at(index)),
                                          std::make_unique<port::LoopTimer>(loop), desktop, true);
    };
    Poller::Options options;
    // Wall time is the fake clock's own reading, so a record's stamp is the milliseconds since the
    // rig began, written as a time on 1970-01-01.
    options.wall = [this] { return WallTime(loop.Now().time_since_epoch()); };
    options.say = [this](const std::string& text) { said.push_back(text); };
    options.stats = stats;
    poller = std::make_unique<Poller>(loop, config, factory, options);
    poller->AddSink(records);
    poller->Start();
  }
  // Moves the shared clock on by `span` in steps of 1 ms. Work already pending runs and each bus
  // gets its turn before the first step, so a request sent at the current time is not first
  // noticed a step late.
  void Run(std::chrono::milliseconds span) {
    loop.RunPending();
    for (auto& bus : buses) bus->Answer();
    // One bus steps the shared loop; the others answer after each of its steps.
    const auto end = loop.Now() + span;
    while (loop.Now() < end) {
      loop.Advance(1ms);
      for (auto& bus : buses) bus->Answer();
    }
  }
  // "<slave>@<ms>" for each request of line i.
  std::vector<std::string> Requests(std::size_t i = 0) const {
    std::vector<std::string> out;
    for (const auto& r : buses.at(i)->requests) {
      out.push_back(std::to_string(r.Slave()) + "@" + std::to_string(r.at.count()));
    }
    return out;
  }
  // The outcome does not come back from the call: it arrives as a "write" record, for refusals
  // too. The default line is the name AddLine gives the first one.
  void Write(const std::string& device, const std::string& point, const std::string& value,
             const std::string& line = "l1") {
    poller->Submit({{line, device, point}, {value}});
  }

  // The poller's messages in plain words, kept apart from the records.
  std::vector<std::string> said;
};

TEST(PollLine, ServesWhatIsDueEarliestFirstAndNeverSkipsOrDoubles) {
  Rig rig;
  rig.AddLine(
      {MakeDevice("a", 1, {Register("x", 0)}, 100), MakeDevice("b", 2, {Register("y", 0)}, 250)});
  rig.Bus().Serve(1);
  rig.Bus().Serve(2);
  rig.Start();
  // Long enough for the last reply: b's request at 510 is answered at 520.
  rig.Run(520ms);
  // Due together (at 0, at 500): a first, the config's order; b waits for a's reply. Each due
  // time once.
  EXPECT_THAT(rig.Requests(), ElementsAre("1@0", "2@10", "1@100", "1@200", "2@250", "1@300",
                                          "1@400", "1@500", "2@510"));
  // Due at 0, 100, 200, 300, 400 and 500, which makes six values.
  EXPECT_EQ(rig.records.With("\"point\":\"x\"").size(), 6u);
  // The stamp is the time of the reply, 10 ms, not that of the request at 0.
  EXPECT_THAT(rig.records.lines.front(),
              "{\"t\":\"1970-01-01T00:00:00.010Z\",\"line\":\"l1\",\"device\":\"a\","
              "\"point\":\"x\",\"value\":0}");
}

TEST(PollLine, AReadDueWhileTheLineIsBusyWaitsAndItsLatenessIsCounted) {
  Rig rig;
  // Each read takes 10 ms; three devices due every 20 ms cannot all be on time.
  Line& line = rig.AddLine({MakeDevice("a", 1, {Register("x", 0)}, 20),
                            MakeDevice("b", 2, {Register("y", 0)}, 20),
                            MakeDevice("c", 3, {Register("z", 0)}, 20)});
  // Set through the reference before Start, while the rig has a single line.
  line.rate.setup.baudRate = EnumBaudRate::BPS_256000;  // 15 characters a read: 0.64 ms of 10
  for (std::uint8_t id = 1; id <= 3; ++id) rig.Bus().Serve(id);
  rig.Start(100ms);
  rig.Run(300ms);
  // Served back to back, always the earliest due; every due time of a once, in order.
  const std::vector<std::string> requests = rig.Requests();
  // Only the first eleven are compared, enough to show the order settle; the run goes on to 300
  // ms.
  EXPECT_THAT(std::vector(requests.begin(), requests.begin() + 11),
              ElementsAre("1@0", "2@10", "3@20", "1@30", "2@40", "3@50", "1@60", "2@70", "3@80",
                          "1@90", "2@100"));
  const std::vector<std::string> stats = rig.records.With("\"stats\"");
  ASSERT_EQ(stats.size(), 3u);
  // Lateness grows by 10 ms a cycle until each device is one interval (20 ms) in arrears, and
  // no further: p95 of 0,10,20,10,20,30,20,30,40,30 ms is 40, and it stays 40.
  for (const std::string& beat : stats) {
    // Ten requests fit into each 100 ms beat. The busy share counts the time characters take on
    // the wire, 0.64 ms in 10, and not the wait for the slave, which is why it reads 0.06 on a
    // line that is never idle.
    EXPECT_THAT(beat, HasSubstr("\"requests\":10,\"timeouts\":0,\"exceptions\":0,\"crc\":0,"
                                "\"busy\":0.06,\"late_ms_p95\":40,\"rtt_ms_p50\":10.0,"
                                "\"rtt_ms_p95\":10.0"));
  }
}

TEST(PollLine, AWriteGoesNextRightAfterTheQueryOutstanding) {
  Rig rig;
  rig.AddLine({MakeDevice("a", 1, {Register("x", 0), Register("set", 4)}, 1000),
               MakeDevice("b", 2, {Register("y", 0)}, 1000)});
  rig.Bus().Serve(1);
  rig.Bus().Serve(2);
  rig.Start();
  rig.Run(5ms);  // a's read is outstanding, b's is due
  rig.Write("a", "set", "77");
  rig.Run(40ms);
  // Three in all: one read covers both of a's registers, then come the write and b's read.
  ASSERT_EQ(rig.Bus().requests.size(), 3u);
  EXPECT_EQ(rig.Bus().requests[1].Function(), 6);  // the write, before b's read
  // Submitted at 5 ms, the write still waits for the reply at 10 ms, since a line carries one
  // query at a time.
  EXPECT_EQ(rig.Bus().requests[1].at, 10ms);
  EXPECT_EQ(rig.Bus().Serve(1).Holding(4), 77);
  // The result is recorded when the slave has answered the write, 10 ms after it was sent.
  EXPECT_THAT(rig.records.With("\"write\""),
              ElementsAre("{\"t\":\"1970-01-01T00:00:00.020Z\",\"write\":{\"line\":\"l1\","
                          "\"device\":\"a\",\"point\":\"set\"},\"result\":\"ok\"}"));
}

TEST(PollLine, AWriteThatDoesNotFitIsRefusedAndNothingIsSent) {
  Rig rig;
  Device device = MakeDevice("a", 1, {Register("set", 4), Register("ro", 5, Table::kInput)});
  // With this scale 6553.6 stands for the raw value 65536, one more than a uint16 holds.
  device.points[0].scale = 0.1;
  rig.AddLine({device});
  rig.Bus().Serve(1);
  rig.Start();
  rig.Run(50ms);
  rig.Write("a", "set", "6553.6");
  rig.Write("a", "ro", "1");
  rig.Write("a", "nope", "1");
  rig.Write("zz", "set", "1", "l9");
  // Time for a write that was queued by mistake to reach the bus.
  rig.Run(50ms);
  // Reads go on all the while, so the check is on the function code, 6 being the write of a single
  // register, and not on the number of requests.
  for (const auto& request : rig.Bus().requests) EXPECT_NE(request.Function(), 6);
  const std::vector<std::string> writes = rig.records.With("\"write\"");
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_THAT(writes[0], HasSubstr("\"error\":\"6553.6 does not fit uint16 (0 to 65535)\""));
  EXPECT_THAT(writes[1], HasSubstr("\"error\":\"point \\\"ro\\\" is not writable\""));
  EXPECT_THAT(writes[2], HasSubstr("\"error\":\"no point \\\"nope\\\" on device \\\"a\\\"\""));
  EXPECT_THAT(writes[3], HasSubstr("\"error\":\"no line \\\"l9\\\"\""));
}

TEST(PollLine, ATimeoutIsResentUpToRetriesThenReportedOnce) {
  Rig rig;
  Device device = MakeDevice("a", 1, {Register("x", 0), Register("y", 1)}, 1000);
  device.retries = 2;
  device.timeoutMs = 200;
  rig.AddLine({device});
  rig.Bus().Silence(1);
  rig.Start();
  rig.Run(700ms);
  // One request and two retries, each given 200 ms: the last one fails at 600. The next cycle, due
  // at 1000, lies beyond the run.
  EXPECT_THAT(rig.Requests(), ElementsAre("1@0", "1@200", "1@400"));
  // One record for all three attempts, naming both points because they share a read.
  EXPECT_THAT(rig.records.lines,
              ElementsAre("{\"t\":\"1970-01-01T00:00:00.600Z\",\"line\":\"l1\",\"device\":\"a\","
                          "\"error\":\"timeout\",\"points\":[\"x\",\"y\"]}"));
}

TEST(PollLine, EachDeviceWaitsItsOwnTimeout) {
  Rig rig;
  Device fast = MakeDevice("fast", 1, {Register("x", 0)}, 1000);
  fast.timeoutMs = 100;
  Device slow = MakeDevice("slow", 2, {Register("y", 0)}, 1000);
  slow.timeoutMs = 700;
  rig.AddLine({fast, slow, MakeDevice("c", 3, {Register("z", 0)}, 1000)});
  rig.Bus().Silence(1);
  rig.Bus().Silence(2);
  rig.Bus().Serve(3);
  rig.Start();
  rig.Run(900ms);
  // fast gives up at 100 and slow, sent then, at 800; only then does c get the line. A timeout
  // shared by the devices would move one of these times.
  EXPECT_THAT(rig.Requests(), ElementsAre("1@0", "2@100", "3@800"));
}

TEST(PollLine, ADeadDeviceGoesOfflineOnceGetsOnlyProbesAndComesBack) {
  Rig rig;
  // Addresses 0 and 200 are too far apart for one read, so each cycle has two and a failed cycle
  // costs 200 ms.
  Device dead = MakeDevice("dead", 1, {Register("x", 0), Register("y", 200)}, 1000);
  // Counts failed cycles, not failed reads: the first cycle already has two failed reads and
  // leaves the device online.
  dead.offlineAfter = 2;
  dead.probeMs = 3000;
  rig.AddLine({dead});
  rig.Bus().Silence(1);
  rig.Start();
  rig.Run(8500ms);
  // Two failed cycles of two reads, then one probe (the first read) every 3 s.
  EXPECT_THAT(rig.Requests(), ElementsAre("1@0", "1@100", "1@1000", "1@1100", "1@4200", "1@7200"));
  EXPECT_THAT(rig.records.With("\"state\""),
              ElementsAre("{\"t\":\"1970-01-01T00:00:01.200Z\",\"line\":\"l1\","
                          "\"device\":\"dead\",\"state\":\"offline\"}"));
  EXPECT_EQ(rig.records.With("\"error\"").size(), 4u);  // the failed probes say nothing more

  rig.Bus().Silence(1, false);
  rig.Run(3000ms);
  // The probe's reply brings it back: its values, then the rest of that cycle and the schedule.
  EXPECT_THAT(rig.Requests(), ElementsAre("1@0", "1@100", "1@1000", "1@1100", "1@4200", "1@7200",
                                          "1@10200", "1@10210", "1@11200", "1@11210"));
  EXPECT_THAT(rig.records.With("\"state\""),
              ElementsAre(HasSubstr("\"state\":\"offline\""),
                          "{\"t\":\"1970-01-01T00:00:10.210Z\",\"line\":\"l1\","
                          "\"device\":\"dead\",\"state\":\"online\"}"));
  // Two points in each of two cycles; the value the probe brought is recorded like the rest.
  EXPECT_EQ(rig.records.With("\"value\"").size(), 4u);
}

TEST(PollLine, AnOfflineDeviceCostsTheOthersOnlyItsProbes) {
  Rig rig;
  Device dead = MakeDevice("dead", 9, {Register("x", 0)}, 100);
  dead.offlineAfter = 1;
  dead.probeMs = 1000;
  dead.timeoutMs = 300;
  rig.AddLine({MakeDevice("a", 1, {Register("x", 0)}, 100), dead});
  rig.Bus().Serve(1);
  rig.Bus().Silence(9);
  rig.Start();
  rig.Run(3000ms);
  std::vector<std::string> deadRequests;
  for (const std::string& r : rig.Requests()) {
    if (r.starts_with("9@")) deadRequests.push_back(r);
  }
  // The first read fails at 310 and takes the device offline, so the probes go out at 1310 and
  // 2310.
  EXPECT_THAT(deadRequests, ElementsAre("9@10", "9@1310", "9@2310"));
  // a waits out each 300 ms probe, then is read back to back until it is at most one interval
  // in arrears: of its 30 due times, 2 are served together with the next.
  EXPECT_EQ(rig.records.With("\"device\":\"a\",\"point\"").size(), 28u);
}

TEST(PollLine, AMergedReadRefusedWithException2IsSplitForGoodAndSaidOnce) {
  Rig rig;
  rig.AddLine(
      {MakeDevice("a", 1, {Register("p0", 10), Register("p1", 12), Register("p2", 14)}, 100)});
  rig.Bus().Serve(1).Holding(14, 7);
  rig.Bus().Missing(1, 12);
  rig.Start();
  rig.Run(150ms);
  // The span 10..14, refused, then each point alone at once; the next cycle reads them alone.
  const auto& requests = rig.Bus().requests;
  // One merged read and three single ones in the first cycle, three more in the cycle at 100.
  // Asserted, since the loop below indexes up to 6.
  ASSERT_GE(requests.size(), 7u);
  EXPECT_EQ(requests[0].Count(), 5);
  for (std::size_t i = 1; i < 7; ++i) EXPECT_EQ(requests[i].Count(), 1);
  EXPECT_THAT(rig.records.With("\"plan\""),
              ElementsAre("{\"t\":\"1970-01-01T00:00:00.010Z\",\"line\":\"l1\",\"device\":\"a\","
                          "\"plan\":\"split\",\"table\":\"holding\",\"address\":10,\"count\":5}"));
  EXPECT_THAT(rig.records.With("\"p2\""),
              ElementsAre(HasSubstr("\"value\":7"), HasSubstr("\"value\":7")));
  // One error in each cycle and for p1 alone: its neighbours no longer suffer for the missing
  // register.
  EXPECT_THAT(rig.records.With("\"error\""),
              ElementsAre(HasSubstr("\"error\":\"exception 2\",\"points\":[\"p1\"]"),
                          HasSubstr("\"error\":\"exception 2\",\"points\":[\"p1\"]")));
  EXPECT_TRUE(rig.records.With("\"state\"").empty());  // it answered: still online
}

TEST(PollLine, AnExceptionIsReportedWhenItArrivesAndTheDeviceStaysOnline) {
  Rig rig;
  Device device = MakeDevice("a", 1, {Register("x", 0)}, 100);
  // Chosen so that a mistake shows: an exception counted as a failed cycle would take the device
  // offline at the first reply, and waiting out the 1000 ms timeout would lose the reads at 100
  // and 200.
  device.offlineAfter = 1;
  device.timeoutMs = 1000;
  rig.AddLine({device});
  rig.Bus().Serve(1);
  rig.Bus().Except(1, 4);
  rig.Start();
  rig.Run(250ms);
  EXPECT_THAT(rig.Requests(), ElementsAre("1@0", "1@100", "1@200"));
  EXPECT_THAT(rig.records.lines.front(),
              "{\"t\":\"1970-01-01T00:00:00.010Z\",\"line\":\"l1\",\"device\":\"a\","
              "\"error\":\"exception 4\",\"points\":[\"x\"]}");
  EXPECT_TRUE(rig.records.With("\"state\"").empty());
}

TEST(PollLine, APortThatCannotOpenFailsItsReadsAtOnceAndIsOpenedAgainLater) {
  Rig rig;
  Device device = MakeDevice("a", 1, {Register("x", 0)}, 200);
  // High enough that the failed reads do not take the device offline, which would replace its
  // schedule with probes.
  device.offlineAfter = 100;
  rig.AddLine({device});
  rig.Bus().Serve(1);
  // Must come before Start, as the read due at 0 already needs the port. Only this one opening
  // fails.
  rig.lines[0]->FailNextOpen(
      RuntimeFailure(kDeviceNotAvailable, "COM1: No such file or directory"));
  rig.Start();
  rig.Run(1500ms);
  // Reads at 0, 200... 800 fail without line time; the reopen at 1000 works.
  EXPECT_THAT(rig.Requests(), ElementsAre("1@1000", "1@1200", "1@1400"));
  EXPECT_THAT(
      rig.records.With("\"error\""),
      ElementsAre(HasSubstr("\"error\":\"line 8010\""), HasSubstr("\"error\":\"line 8010\""),
                  HasSubstr("\"error\":\"line 8010\""), HasSubstr("\"error\":\"line 8010\""),
                  HasSubstr("\"error\":\"line 8010\"")));
  // Said once, although five reads failed for it.
  EXPECT_THAT(rig.said, ElementsAre("line l1: 8010 @ OpenPort: COM1: No such file or directory"));
}

TEST(PollLine, ALineThatGoesAwayIsClosedAndOpenedAgain) {
  Rig rig;
  Device device = MakeDevice("a", 1, {Register("x", 0)}, 100);
  device.offlineAfter = 100;
  rig.AddLine({device});
  rig.Bus().Serve(1);
  rig.Bus().Silence(2);
  rig.Start();
  rig.Run(105ms);  // the read at 100 is outstanding
  rig.lines[0]->HangUp();
  rig.Run(1500ms);
  const int openings = rig.lines[0]->openings;
  // The first opening and the one at 1105, a second after the hang-up.
  EXPECT_EQ(openings, 2);
  // The read outstanding and those due until the reopen at 1105 fail with the line's event.
  EXPECT_THAT(rig.Requests(),
              ElementsAre("1@0", "1@100", "1@1200", "1@1300", "1@1400", "1@1500", "1@1600"));
  const std::vector<std::string> errors = rig.records.With("\"error\"");
  // The read sent at 100 and the ten due from 200 to 1100.
  EXPECT_EQ(errors.size(), 11u);
  for (const std::string& error : errors) EXPECT_THAT(error, HasSubstr("\"error\":\"line 1100\""));
}

TEST(PollLine, OneCycleEndsWhenEveryDeviceHasBeenReadOnce) {
  Rig rig;
  // Registers 0 and 300 take two reads, so this line's cycle ends at 20 ms while the other's ends
  // at 10.
  rig.AddLine({MakeDevice("a", 1, {Register("x", 0), Register("y", 300)}, 30)});
  rig.AddLine({MakeDevice("b", 2, {Register("z", 0)}, 30)});
  rig.Bus(0).Serve(1);
  rig.Bus(1).Serve(2);
  rig.Start();
  bool done = false;
  rig.poller->OnFirstCycles([&] { done = true; });
  rig.Run(15ms);
  // At 15 ms the second line is done and the first is not: the callback waits for both.
  EXPECT_FALSE(done);
  rig.Run(100ms);
  EXPECT_TRUE(done);
  EXPECT_TRUE(rig.poller->FirstCyclesGood());
  // The interval is 30 ms and the run lasts until 115, so without OnFirstCycles more reads would
  // have been sent.
  EXPECT_THAT(rig.Requests(0), ElementsAre("1@0", "1@10"));  // no second cycle
  EXPECT_THAT(rig.Requests(1), ElementsAre("2@0"));
}

TEST(PollLine, StopWaitsForTheQueryOutstandingAndSendsNothingMore) {
  Rig rig;
  // An interval shorter than the 10 ms a reply takes, so that the next read is already due, at 5,
  // while the first is outstanding.
  rig.AddLine({MakeDevice("a", 1, {Register("x", 0)}, 5)});
  rig.Bus().Serve(1);
  rig.Start();
  rig.Run(3ms);
  bool ended = false;
  rig.poller->Stop([&] { ended = true; });
  rig.Run(5ms);
  // It is 8 ms now and the reply comes at 10, so Stop must not have reported its end yet.
  EXPECT_FALSE(ended);
  rig.Run(10ms);
  EXPECT_TRUE(ended);
  EXPECT_EQ(rig.Bus().requests.size(), 1u);
  // The reply that Stop waited for is still recorded, not thrown away.
  EXPECT_EQ(rig.records.With("\"value\"").size(), 1u);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::poll
