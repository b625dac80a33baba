/*
 * Pins the exact text written for records as JSON lines, CSV and Influx line protocol. Records
 * point to lines, devices and points owned elsewhere, so the tests build those first and keep them
 * alive while formatting. JSON has a form for each kind of record, whereas the other two write
 * values and skip a state change. The last test formats the same records with and without names
 * prepared from a config and requires identical bytes.
 */
#include "poll/RecordFormat.h"

#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

namespace tolvane::poll {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono;

// 2026-12-25T10:00:00.123Z
const WallTime kT = sys_days{year{2026} / 12 / 25} + hours{10} + milliseconds{123};

// Owns the names that the records point to. It has to outlive them, and its point list must not
// grow once an address has been taken from P.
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
  // Returns a reference because callers store the address of the point in a record.
  const Point& P(int i) const { return device.points[static_cast<std::size_t>(i)]; }
};

std::string Jsonl(const Record& record) {
  std::string out;
  AppendJsonl(out, record);
  return out;
}

TEST(RecordFormat, WritesEachRecordAsTheJsonLineOfItsKind) {
  const Fixture f;
  // An error record lists its points by index into the device's points, and the writer turns 0 and
  // 1 into the names.
  const std::vector<std::size_t> both = {0, 1};
  const PlannedRead span{Table::kHolding, 100, 20, {}};
  LineStats stats;
  stats.line = &f.line;
  stats.requests = 120;
  stats.timeouts = 2;
  // These figures have more digits than the output shows, to pin the rounding: 0.7125 becomes
  // 0.71, 12.4 becomes 12, 41.23 becomes 41.2, and the whole number 44 still gets its decimal as
  // 44.0.
  stats.busy = 0.7125;
  stats.lateMsP95 = 12.4;
  stats.rttMsP50 = 41.23;
  stats.rttMsP95 = 44;
  const std::vector<LineStats> lines = {stats};
  const WriteTarget target{"boiler", "meter1", "setpoint"};

  // Edge cases among the rows: the largest unsigned 64-bit number must keep all its digits, which
  // a double could not hold. NaN becomes null, as JSON has no such number. A drop count appears
  // when it is 3 but not when it is 0, and an empty error text in a write record means the result
  // is ok.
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
  // The expected texts leave out the newline that ends each record, so it is added here.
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
  // Four records give three rows: NaN keeps its row with an empty last field, and the state change
  // writes nothing.
  for (const Record* r : {&value, &flag, &nan, &state}) AppendCsv(csv, *r);
  EXPECT_EQ(csv,
            "2026-12-25T10:00:00.123Z,boiler,meter1,voltage_l1,230.1\n"
            "2026-12-25T10:00:00.123Z,boiler,meter1,current_l1,false\n"
            "2026-12-25T10:00:00.123Z,boiler,meter1,current_l1,\n");

  std::string influx;
  // Six records give four lines. NaN is left out altogether, unlike in CSV, and so is the state
  // change. A signed integer ends in i and an unsigned one in u, and the time is in nanoseconds,
  // so .123 seconds ends the number in 123000000.
  for (const Record* r : {&value, &integer, &unsigned64, &flag, &nan, &state}) {
    AppendInflux(influx, *r);
  }
  EXPECT_EQ(influx,
            "tolvane,line=boiler,device=meter1 voltage_l1=230.1 1798192800123000000\n"
            "tolvane,line=boiler,device=meter1 voltage_l1=-7i 1798192800123000000\n"
            "tolvane,line=boiler,device=meter1 voltage_l1=7u 1798192800123000000\n"
            "tolvane,line=boiler,device=meter1 current_l1=false 1798192800123000000\n");
}

// The names made once give the very bytes of the plain way, in every format, for names that need
// escaping too; a record of a point the config does not hold is written the plain way.
TEST(RecordFormat, PreparedNamesWriteWhatThePlainWayWrites) {
  Config config;
  // Lines, devices and points all get their final size before any record is made, because the
  // records keep addresses into these vectors and a later resize could move the elements.
  config.lines.resize(2);
  config.lines[0].name = "boiler";
  // Together the names hold a quote, a backslash, a tab, a control byte, a newline and an empty
  // string, so each format's escaping is put to work.
  config.lines[1].name = "line \"2\"\\";
  for (Line& line : config.lines) {
    line.devices.resize(2);
    line.devices[0].name = "meter1";
    line.devices[1].name = "tab\there\x01";
    for (Device& device : line.devices) {
      device.points.resize(3);
      device.points[0].name = "voltage_l1";
      device.points[1].name = "";
      device.points[2].name = "new\nline";
    }
  }
  const Fixture elsewhere;  // not the config's
  const std::vector<Value> values = {230.1,
                                     0.1f,
                                     std::int64_t{-7},
                                     std::uint64_t{18446744073709551615u},
                                     true,
                                     false,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity()};
  std::vector<Record> records;
  // The nesting fixes the order of the list, with values changing fastest. The index used at the
  // end of the test depends on it.
  for (const Line& line : config.lines) {
    for (const Device& device : line.devices) {
      for (const Point& point : device.points) {
        for (const Value& value : values) {
          records.push_back({kT, ValueRecord{&line, &device, &point, value}});
        }
      }
    }
  }
  // This point lives outside the config, so there are no prepared names to find and the writer has
  // to fall back.
  records.push_back({kT, ValueRecord{&elsewhere.line, &elsewhere.device, &elsewhere.P(0), 1.5}});
  // The config's point, but named with another line.
  records.push_back({kT, ValueRecord{&elsewhere.line, &config.lines[0].devices[0],
                                     &config.lines[0].devices[0].points[0], 2.5}});
  // A record without a point must come out the same through both calls as well, including the
  // formats that write nothing for it.
  records.push_back({kT, StateRecord{&config.lines[0], &config.lines[0].devices[0], true}});

  for (const OutputFormat format :
       {OutputFormat::kJsonl, OutputFormat::kCsv, OutputFormat::kInflux}) {
    // Made anew for each format, since the names are escaped differently in each.
    const PointNames names(config, format);
    for (const Record& record : records) {
      std::string plain, prepared;
      AppendRecord(plain, record, format);
      AppendRecord(prepared, record, format, names);
      EXPECT_EQ(prepared, plain) << FormatName(format);
    }
  }
  const PointNames names(config, OutputFormat::kJsonl);
  std::string line;
  // Index 40: past the 3 points of 8 values of the first device, then past 2 points of the second,
  // which is its third point with the first value, 230.1. Adding a value or a point moves it.
  AppendRecord(line, records[1 * 3 * 8 + 2 * 8], OutputFormat::kJsonl, names);
  // The comparison above would pass if both ways made the same mistake, so one line with escapes
  // is also spelled out in full.
  EXPECT_EQ(
      line,
      R"({"t":"2026-12-25T10:00:00.123Z","line":"boiler","device":"tab\there\u0001","point":"new\nline","value":230.1})"
      "\n");
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::poll
