#include "poll/RecordFormat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "poll/Json.h"

namespace tolvane::poll {

namespace {

void AppendNumber(std::string& out, long long number) {
  out += std::to_string(number);
}

// A figure with a fixed number of decimals, as the stats show them.
void AppendFixed(std::string& out, double number, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::isfinite(number) ? number : 0.0);
  out += buffer;
}

void AppendHead(std::string& out, const Record& record) {
  out += "{\"t\":\"";
  AppendTimestamp(out, record.t);
  out += '"';
}

void AppendWhere(std::string& out, const Line* line, const Device* device) {
  out += ",\"line\":";
  AppendJsonString(out, line->name);
  out += ",\"device\":";
  AppendJsonString(out, device->name);
}

struct Jsonl {
  std::string& out;
  const Record& record;

  void operator()(const ValueRecord& r) const {
    AppendWhere(out, r.line, r.device);
    out += ",\"point\":";
    AppendJsonString(out, r.point->name);
    out += ",\"value\":";
    AppendJsonValue(out, r.value);
  }
  void operator()(const ErrorRecord& r) const {
    AppendWhere(out, r.line, r.device);
    out += ",\"error\":";
    AppendJsonString(out, r.error);
    out += ",\"points\":[";
    for (std::size_t i = 0; i < r.points.size(); ++i) {
      if (i > 0) out += ',';
      AppendJsonString(out, r.device->points[r.points[i]].name);
    }
    out += ']';
  }
  void operator()(const StateRecord& r) const {
    AppendWhere(out, r.line, r.device);
    out += r.online ? ",\"state\":\"online\"" : ",\"state\":\"offline\"";
  }
  void operator()(const PlanRecord& r) const {
    AppendWhere(out, r.line, r.device);
    out += ",\"plan\":\"split\",\"table\":";
    AppendJsonString(out, TableName(r.span->table));
    out += ",\"address\":";
    AppendNumber(out, r.span->address);
    out += ",\"count\":";
    AppendNumber(out, r.span->count);
  }
  void operator()(const StatsRecord& r) const {
    out += ",\"stats\":{";
    bool first = true;
    for (const LineStats& s : r.lines) {
      if (!first) out += ',';
      first = false;
      AppendJsonString(out, s.line->name);
      out += ":{\"requests\":";
      AppendNumber(out, s.requests);
      out += ",\"timeouts\":";
      AppendNumber(out, s.timeouts);
      out += ",\"exceptions\":";
      AppendNumber(out, s.exceptions);
      out += ",\"crc\":";
      AppendNumber(out, s.crc);
      out += ",\"busy\":";
      AppendFixed(out, s.busy, 2);
      out += ",\"late_ms_p95\":";
      AppendNumber(out, std::llround(s.lateMsP95));
      out += ",\"rtt_ms_p50\":";
      AppendFixed(out, s.rttMsP50, 1);
      out += ",\"rtt_ms_p95\":";
      AppendFixed(out, s.rttMsP95, 1);
      out += '}';
    }
    out += '}';
    if (r.dropped > 0) {
      out += ",\"dropped\":";
      AppendNumber(out, r.dropped);
    }
  }
  void operator()(const WriteRecord& r) const {
    out += ",\"write\":{\"line\":";
    AppendJsonString(out, r.target->line);
    out += ",\"device\":";
    AppendJsonString(out, r.target->device);
    out += ",\"point\":";
    AppendJsonString(out, r.target->point);
    out += '}';
    if (r.error.empty()) {
      out += ",\"result\":\"ok\"";
    } else {
      out += ",\"error\":";
      AppendJsonString(out, r.error);
    }
  }
};

}  // namespace

void AppendTimestamp(std::string& out, WallTime t) {
  using namespace std::chrono;
  // The records of one reply share their time: the text is made once a millisecond, by hand
  // (snprintf cost as much as the rest of a record).
  thread_local milliseconds cachedAt = milliseconds::min();
  thread_local char cached[24];
  const auto ms = floor<milliseconds>(t);
  if (ms.time_since_epoch() != cachedAt) {
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss clock{ms - day};
    const auto put = [](char* at, long value, int digits) {
      for (int i = digits - 1; i >= 0; --i, value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
    };
    std::memcpy(cached, "0000-00-00T00:00:00.000Z", sizeof cached);
    put(cached, static_cast<int>(date.year()), 4);
    put(cached + 5, static_cast<unsigned>(date.month()), 2);
    put(cached + 8, static_cast<unsigned>(date.day()), 2);
    put(cached + 11, clock.hours().count(), 2);
    put(cached + 14, clock.minutes().count(), 2);
    put(cached + 17, clock.seconds().count(), 2);
    put(cached + 20, clock.subseconds().count(), 3);
    cachedAt = ms.time_since_epoch();
  }
  out.append(cached, sizeof cached);
}

void AppendJsonValue(std::string& out, const Value& value) {
  if (const std::optional<std::string> text = ValueText(value)) {
    out += *text;
  } else {
    out += "null";
  }
}

void AppendJsonl(std::string& out, const Record& record) {
  AppendHead(out, record);
  std::visit(Jsonl{out, record}, record.body);
  out += "}\n";
}

void AppendCsv(std::string& out, const Record& record) {
  const auto* r = std::get_if<ValueRecord>(&record.body);
  if (!r) return;
  AppendTimestamp(out, record.t);
  out += ',';
  out += r->line->name;
  out += ',';
  out += r->device->name;
  out += ',';
  out += r->point->name;
  out += ',';
  AppendValueText(out, r->value);
  out += '\n';
}

void AppendInflux(std::string& out, const Record& record) {
  const auto* r = std::get_if<ValueRecord>(&record.body);
  if (!r) return;
  const std::size_t start = out.size();
  out += "tolvane,line=";
  out += r->line->name;
  out += ",device=";
  out += r->device->name;
  out += ' ';
  out += r->point->name;
  out += '=';
  if (!AppendValueText(out, r->value)) {
    out.resize(start);  // influx has no NaN
    return;
  }
  if (std::holds_alternative<std::int64_t>(r->value)) out += 'i';
  if (std::holds_alternative<std::uint64_t>(r->value)) out += 'u';
  out += ' ';
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::floor<std::chrono::milliseconds>(record.t).time_since_epoch());
  AppendNumber(out, ns.count());
  out += '\n';
}

void AppendRecord(std::string& out, const Record& record, OutputFormat format) {
  switch (format) {
    case OutputFormat::kJsonl:
      AppendJsonl(out, record);
      break;
    case OutputFormat::kCsv:
      AppendCsv(out, record);
      break;
    case OutputFormat::kInflux:
      AppendInflux(out, record);
      break;
  }
}

}  // namespace tolvane::poll
