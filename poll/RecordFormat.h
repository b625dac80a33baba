// Records as text: JSON lines (every record), csv and InfluxDB line protocol (values only).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "poll/Record.h"

namespace tolvane::poll {

inline constexpr std::string_view kCsvHeader = "t,line,device,point,value\n";

// 2026-12-25T10:00:00.123Z: UTC, milliseconds.
void AppendTimestamp(std::string& out, WallTime t);
// The value as a JSON value: a number, true, false, or null for NaN and the infinities.
void AppendJsonValue(std::string& out, const Value& value);

// Each appends the record and its newline; csv and influx append nothing for records other than
// values, and influx nothing for a value it cannot carry (NaN, an infinity).
void AppendJsonl(std::string& out, const Record& record);
void AppendCsv(std::string& out, const Record& record);
void AppendInflux(std::string& out, const Record& record);
void AppendRecord(std::string& out, const Record& record, OutputFormat format);

// The names of every point of a config as one format writes them around a value (for jsonl
// `","line":"boiler","device":"meter1","point":"voltage_l1","value":`), made once: a value
// record then costs a copy of them instead of three names written one by one. The config
// outlives it and does not change.
class PointNames {
 public:
  PointNames(const Config& config, OutputFormat format);

  // The names of the record's point; empty for a point that is not the config's.
  std::string_view Of(const ValueRecord& record) const;

 private:
  struct DeviceNames {
    const Line* line;
    const Device* device;
    std::size_t first;  // into ends_: where its points' names end
  };
  std::string text_;
  std::vector<std::size_t> ends_;
  std::vector<DeviceNames> devices_;           // by address, to be searched
  mutable const DeviceNames* last_ = nullptr;  // the records of one read share their device
};

// AppendRecord with the value records' names from `names` where it has them.
void AppendRecord(std::string& out, const Record& record, OutputFormat format,
                  const PointNames& names);

}  // namespace tolvane::poll
