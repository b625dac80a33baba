// Records as text: JSON lines (every record), csv and InfluxDB line protocol (values only).
#pragma once

#include <string>
#include <string_view>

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

}  // namespace tolvane::poll
