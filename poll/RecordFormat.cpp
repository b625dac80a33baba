#include "poll/RecordFormat.h"

#include <cmath>
#include <cstdio>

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
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  char buffer[40];
  std::snprintf(
      buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  out += buffer;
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
