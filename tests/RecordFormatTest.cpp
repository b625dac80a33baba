#include "poll/RecordFormat.h"

#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

namespace tolvane::poll {
namespace {

using namespace std::chrono;

// 2026-12-25T10:00:00.123Z
const WallTime kT = sys_days{year{2026} / 12 / 25} + hours{10} + milliseconds{123};

struct Fixture {
  Line line;
  Device device;
  Fixture() {
    line.name = "boiler";
    device.name = "meter1";
    Point a;
    a.name = "voltage_l1";
    Point b;
    b.name = "current_l1";
    device.points = {a, b};
  }
  const Point& P(int i) const { return device.points[static_cast<std::size_t>(i)]; }
};

std::string Jsonl(const Record& record) {
  std::string out;
  AppendJsonl(out, record);
  return out;
}

TEST(RecordFormat, WritesEachRecordAsTheJsonLineOfItsKind) {
  const Fixture f;
  const std::vector<std::size_t> both = {0, 1};
  const PlannedRead span{Table::kHolding, 100, 20, {}};
  LineStats stats;
  stats.line = &f.line;
  stats.requests = 120;
  stats.timeouts = 2;
  stats.busy = 0.7125;
  stats.lateMsP95 = 12.4;
  stats.rttMsP50 = 41.23;
  stats.rttMsP95 = 44;
  const std::vector<LineStats> lines = {stats};
  const WriteTarget target{"boiler", "meter1", "setpoint"};

  const std::vector<std::pair<Record, std::string>> rows = {
      {{kT, ValueRecord{&f.line, &f.device, &f.P(0), 230.1}},
       R"({"t":"2026-12-25T10:00:00.123Z","line":"boiler","device":"meter1","point":"voltage_l1","value":230.1})"},
      {{kT, ValueRecord{&f.line, &f.device, &f.P(0), std::uint64_t{18446744073709551615u}}},
       R"({"t":"2026-12-25T10:00:00.123Z","line":"boiler","device":"meter1","point":"voltage_l1","value":18446744073709551615})"},
      {{kT, ValueRecord{&f.line, &f.device, &f.P(1), true}},
       R"({"t":"2026-12-25T10:00:00.123Z","line":"boiler","device":"meter1","point":"current_l1","value":true})"},
      {{kT, ValueRecord{&f.line, &f.device, &f.P(1), std::numeric_limits<double>::quiet_NaN()}},
       R"({"t":"2026-12-25T10:00:00.123Z","line":"boiler","device":"meter1","point":"current_l1","value":null})"},
      {{kT, ErrorRecord{&f.line, &f.device, "timeout", both}},
       R"({"t":"2026-12-25T10:00:00.123Z","line":"boiler","device":"meter1","error":"timeout","points":["voltage_l1","current_l1"]})"},
      {{kT, StateRecord{&f.line, &f.device, false}},
       R"({"t":"2026-12-25T10:00:00.123Z","line":"boiler","device":"meter1","state":"offline"})"},
      {{kT, StateRecord{&f.line, &f.device, true}},
       R"({"t":"2026-12-25T10:00:00.123Z","line":"boiler","device":"meter1","state":"online"})"},
      {{kT, PlanRecord{&f.line, &f.device, &span}},
       R"({"t":"2026-12-25T10:00:00.123Z","line":"boiler","device":"meter1","plan":"split","table":"holding","address":100,"count":20})"},
      {{kT, StatsRecord{lines, 0}},
       R"({"t":"2026-12-25T10:00:00.123Z","stats":{"boiler":{"requests":120,"timeouts":2,"exceptions":0,"crc":0,"busy":0.71,"late_ms_p95":12,"rtt_ms_p50":41.2,"rtt_ms_p95":44.0}}})"},
      {{kT, StatsRecord{{}, 3}}, R"({"t":"2026-12-25T10:00:00.123Z","stats":{},"dropped":3})"},
      {{kT, WriteRecord{&target, ""}},
       R"({"t":"2026-12-25T10:00:00.123Z","write":{"line":"boiler","device":"meter1","point":"setpoint"},"result":"ok"})"},
      {{kT, WriteRecord{&target, "exception 3"}},
       R"({"t":"2026-12-25T10:00:00.123Z","write":{"line":"boiler","device":"meter1","point":"setpoint"},"error":"exception 3"})"},
  };
  for (const auto& [record, line] : rows) EXPECT_EQ(Jsonl(record), line + "\n");
}

TEST(RecordFormat, CsvAndInfluxCarryValuesOnly) {
  const Fixture f;
  const Record value{kT, ValueRecord{&f.line, &f.device, &f.P(0), 230.1}};
  const Record integer{kT, ValueRecord{&f.line, &f.device, &f.P(0), std::int64_t{-7}}};
  const Record unsigned64{kT, ValueRecord{&f.line, &f.device, &f.P(0), std::uint64_t{7}}};
  const Record flag{kT, ValueRecord{&f.line, &f.device, &f.P(1), false}};
  const Record nan{
      kT, ValueRecord{&f.line, &f.device, &f.P(1), std::numeric_limits<float>::quiet_NaN()}};
  const Record state{kT, StateRecord{&f.line, &f.device, true}};

  std::string csv;
  for (const Record* r : {&value, &flag, &nan, &state}) AppendCsv(csv, *r);
  EXPECT_EQ(csv,
            "2026-12-25T10:00:00.123Z,boiler,meter1,voltage_l1,230.1\n"
            "2026-12-25T10:00:00.123Z,boiler,meter1,current_l1,false\n"
            "2026-12-25T10:00:00.123Z,boiler,meter1,current_l1,\n");

  std::string influx;
  for (const Record* r : {&value, &integer, &unsigned64, &flag, &nan, &state}) {
    AppendInflux(influx, *r);
  }
  EXPECT_EQ(influx,
            "tolvane,line=boiler,device=meter1 voltage_l1=230.1 1798192800123000000\n"
            "tolvane,line=boiler,device=meter1 voltage_l1=-7i 1798192800123000000\n"
            "tolvane,line=boiler,device=meter1 voltage_l1=7u 1798192800123000000\n"
            "tolvane,line=boiler,device=meter1 current_l1=false 1798192800123000000\n");
}

}  // namespace
}  // namespace tolvane::poll
