/*
 * Appends records to a string as JSON lines, CSV or Influx lines. Value records take a fast path
 * through Writer, which needs an upper bound of their length beforehand; the other kinds are built
 * by plain appends in the Jsonl visitor, and CSV and Influx leave them out. PointNames prepares
 * the names that stand between a value's time and the value, once per point, and the AppendRecord
 * that takes it writes them afresh where the lookup finds none.
 */
#include "poll/RecordFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include "poll/Json.h"

namespace tolvane::poll {

namespace {

constexpr std::size_t kTimestampSize = 24;  // 2026-12-25T10:00:00.123Z

// The timestamp's text, made once a millisecond by hand (snprintf cost as much as the rest of a
// record): the records of one reply share their time.
const char* TimestampText(WallTime t) {
  using namespace std::chrono;
  thread_local milliseconds cachedAt = milliseconds::min();
  // Holds no terminating null, so a reader takes exactly kTimestampSize characters. The text lasts
  // until this thread asks for another millisecond, so callers copy it at once.
  thread_local char cached[kTimestampSize];
  // Rounds down, not toward zero, so that a time before 1970 keeps a clock part that is not
  // negative: one millisecond before the epoch is 23:59:59.999 of the day before.
  const auto ms = floor<milliseconds>(t);
  if (ms.time_since_epoch() != cachedAt) {
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss clock{ms - day};
    // Fills the field from its last digit backwards, which gives the leading zeros: 7 in three
    // digits becomes 007.
    const auto put = [](char* at, long value, int digits) {
      for (int i = digits - 1; i >= 0; --i, value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
    };
    // Lays down the separators; the calls below overwrite only the digits, each at its fixed
    // offset, such as the month at 5 after four digits of year and a hyphen.
    std::memcpy(cached, "0000-00-00T00:00:00.000Z", kTimestampSize);
    put(cached, static_cast<int>(date.year()), 4);
    put(cached + 5, static_cast<unsigned>(date.month()), 2);
    put(cached + 8, static_cast<unsigned>(date.day()), 2);
    put(cached + 11, clock.hours().count(), 2);
    put(cached + 14, clock.minutes().count(), 2);
    put(cached + 17, clock.seconds().count(), 2);
    put(cached + 20, clock.subseconds().count(), 3);
    cachedAt = ms.time_since_epoch();
  }
  return cached;
}

// A value record is written into room made at the end of the output at once, instead of an
// append (and its check of the capacity) for each of its dozen pieces: it is the record of
// every point of every read. The room is trimmed to what was written when the writer ends.
class Writer {
 public:
  // The room has to be an upper bound of all that will be written, since the Put methods check
  // nothing. Nothing else may change the string while the writer lives, because at_ points into
  // its buffer.
  Writer(std::string& out, std::size_t room) : out_(out), start_(out.size()) {
    out_.resize(start_ + room);
    at_ = out_.data() + start_;
  }
  // Runs on every way out of the scope, so an early return trims too: with room for 100 and 60
  // written, the string ends up 60 longer.
  ~Writer() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Put(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void Put(char c) { *at_++ = c; }
  void Timestamp(WallTime t) { Put(std::string_view(TimestampText(t), kTimestampSize)); }
  void Json(std::string_view text) { at_ = WriteJsonString(at_, text); }
  // False, and nothing written, for a value with no text (NaN, an infinity).
  bool Value(const poll::Value& value) {
    char* const end = WriteValueText(at_, value);
    if (!end) return false;
    at_ = end;
    return true;
  }
  // Twenty characters hold any 64-bit number: 19 digits and a sign.
  void Number(long long number) { at_ = std::to_chars(at_, at_ + 20, number).ptr; }
  // Writes nothing after all.
  void Cancel() { at_ = out_.data() + start_; }

 private:
  std::string& out_;
  std::size_t start_;
  char* at_;
};

void AppendNumber(std::string& out, long long number) {
  char text[20];
  out.append(text, std::to_chars(text, text + sizeof text, number).ptr);
}

// A figure with a fixed number of decimals, as the stats show them.
void AppendFixed(std::string& out, double number, int decimals) {
  // JSON has no NaN or infinity, so such a figure goes out as zero, 0.00 with two decimals.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::isfinite(number) ? number : 0.0);
  out += buffer;
}

// Leaves the object open. What the visitor adds therefore starts with a comma, and AppendJsonl
// writes the closing brace.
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

  void operator()(const ValueRecord&) const {}  // written whole by AppendValue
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
      // Lateness is rounded to whole milliseconds, 12.5 giving 13, while the round trips below
      // keep one decimal.
      AppendNumber(out, std::llround(s.lateMsP95));
      out += ",\"rtt_ms_p50\":";
      AppendFixed(out, s.rttMsP50, 1);
      out += ",\"rtt_ms_p95\":";
      AppendFixed(out, s.rttMsP95, 1);
      out += '}';
    }
    out += '}';
    // Comes after the brace that closes the stats object, so the count stands beside "stats" and
    // not among the lines. It is left out while it is zero.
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

// What a value record holds between its time and its value, once for jsonl
// (`","line":"L","device":"D","point":"P","value":`) and once for csv (`,L,D,P,`): made for each
// record the plain way, and once for each point by PointNames.
constexpr std::string_view kJsonlLine = "\",\"line\":", kJsonlDevice = ",\"device\":",
                           kJsonlPoint = ",\"point\":", kJsonlValue = ",\"value\":";

// Must be no less than what WriteNames puts for the same record and format, so the two change
// together. In csv it is exact: names of 2, 2 and 4 characters and four commas need 12. In jsonl
// escaping can lengthen a name, so JsonStringRoom is asked for each.
std::size_t NamesRoom(OutputFormat format, const ValueRecord& r) {
  if (format == OutputFormat::kCsv) {
    return r.line->name.size() + r.device->name.size() + r.point->name.size() + 4;
  }
  return kJsonlLine.size() + JsonStringRoom(r.line->name.size()) + kJsonlDevice.size() +
         JsonStringRoom(r.device->name.size()) + kJsonlPoint.size() +
         JsonStringRoom(r.point->name.size()) + kJsonlValue.size();
}

void WriteNames(Writer& w, OutputFormat format, const ValueRecord& r) {
  if (format == OutputFormat::kCsv) {
    w.Put(',');
    w.Put(r.line->name);
    w.Put(',');
    w.Put(r.device->name);
    w.Put(',');
    w.Put(r.point->name);
    w.Put(',');
    return;
  }
  // This piece begins with the quote that closes the timestamp's string, which AppendValue leaves
  // open.
  w.Put(kJsonlLine);
  w.Json(r.line->name);
  w.Put(kJsonlDevice);
  w.Json(r.device->name);
  w.Put(kJsonlPoint);
  w.Json(r.point->name);
  w.Put(kJsonlValue);
}

// A jsonl or csv value record around its point's names, which `putNames` writes in at most
// `namesRoom` bytes.
template <typename PutNames>
void AppendValue(std::string& out, WallTime t, const ValueRecord& r, OutputFormat format,
                 std::size_t namesRoom, const PutNames& putNames) {
  if (format == OutputFormat::kCsv) {
    Writer w(out, kTimestampSize + namesRoom + kValueTextRoom + 1);
    w.Timestamp(t);
    putNames(w);
    // The comma after the point's name is already written, so such a row keeps its columns and
    // ends in an empty one.
    w.Value(r.value);  // nothing for NaN
    w.Put('\n');
    return;
  }
  constexpr std::string_view kHead = "{\"t\":\"", kEnd = "}\n";
  Writer w(out, kHead.size() + kTimestampSize + namesRoom + kValueTextRoom + kEnd.size());
  w.Put(kHead);
  w.Timestamp(t);
  putNames(w);
  // A failed Value has not moved the writer, so null lands where the number would have stood.
  if (!w.Value(r.value)) w.Put("null");
  w.Put(kEnd);
}

// With the names as PointNames made them, or written for this record alone.
void AppendValue(std::string& out, WallTime t, const ValueRecord& r, OutputFormat format,
                 std::string_view names) {
  // Here the room is the exact length, as the names are already in their final form and are only
  // copied.
  AppendValue(out, t, r, format, names.size(), [names](Writer& w) { w.Put(names); });
}
void AppendValue(std::string& out, WallTime t, const ValueRecord& r, OutputFormat format) {
  AppendValue(out, t, r, format, NamesRoom(format, r),
              [&](Writer& w) { WriteNames(w, format, r); });
}

}  // namespace

// All names lie end to end in text_, and ends_ holds where each point's piece stops. A device
// keeps the index of its first point in ends_: after a first device with three points, the second
// one starts at 3.
PointNames::PointNames(const Config& config, OutputFormat format) {
  for (const Line& line : config.lines) {
    for (const Device& device : line.devices) {
      devices_.push_back({&line, &device, ends_.size()});
      for (const Point& point : device.points) {
        // Influx, rare enough and with its own ending, is written the plain way.
        if (format != OutputFormat::kInflux) {
          // The value is a filler, since WriteNames reads only the line, device and point.
          const ValueRecord r{&line, &device, &point, false};
          Writer w(text_, NamesRoom(format, r));
          WriteNames(w, format, r);
        }
        // Has to follow the end of the writer's scope, because only then is text_ trimmed to its
        // true length. An end is pushed for Influx too, which makes every piece empty and sends
        // Of's callers the plain way.
        ends_.push_back(text_.size());
      }
    }
  }
  // Sorted by address for the binary search in Of. std::less is used because a plain < has no
  // guaranteed order for pointers into different arrays. Sorting does not disturb the stored
  // indices into ends_.
  std::sort(devices_.begin(), devices_.end(), [](const DeviceNames& a, const DeviceNames& b) {
    return std::less<const Device*>()(a.device, b.device);
  });
}

// Matches by address, not by name, so only records that point into the config given to the
// constructor are found; any other gets an empty view. The last device is remembered because the
// points of one read share it. That write happens in a const method, so two threads must not look
// up in one object at once.
std::string_view PointNames::Of(const ValueRecord& record) const {
  const DeviceNames* names = last_;
  if (!names || names->device != record.device) {
    const auto found = std::lower_bound(devices_.begin(), devices_.end(), record.device,
                                        [](const DeviceNames& d, const Device* device) {
                                          return std::less<const Device*>()(d.device, device);
                                        });
    if (found == devices_.end() || found->device != record.device) return {};
    names = last_ = &*found;
  }
  if (names->line != record.line) return {};
  // The point's place among its device's points, if it is one of them.
  const std::vector<Point>& points = record.device->points;
  // Worked out on integers, as the point may not belong to this array. An address below the array
  // wraps to a huge offset and fails the index test. If a Point took 100 bytes, offset 250 would
  // fail on the remainder and 300 would be index 3, valid with four points or more.
  const auto offset = reinterpret_cast<std::uintptr_t>(record.point) -
                      reinterpret_cast<std::uintptr_t>(points.data());
  const std::size_t index = offset / sizeof(Point);
  if (offset % sizeof(Point) != 0 || index >= points.size()) return {};
  const std::size_t at = names->first + index;
  // A piece starts where the one before it ends: with ends 30 and 58, the second point has the 28
  // characters from 30.
  const std::size_t begin = at == 0 ? 0 : ends_[at - 1];
  return std::string_view(text_).substr(begin, ends_[at] - begin);
}

void AppendTimestamp(std::string& out, WallTime t) {
  out.append(TimestampText(t), kTimestampSize);
}

void AppendJsonValue(std::string& out, const Value& value) {
  if (!AppendValueText(out, value)) out += "null";
}

void AppendJsonl(std::string& out, const Record& record) {
  // Value records are written whole, with head and closing brace, so they must not reach the steps
  // below.
  if (const auto* r = std::get_if<ValueRecord>(&record.body))
    return AppendValue(out, record.t, *r, OutputFormat::kJsonl);
  AppendHead(out, record);
  std::visit(Jsonl{out, record}, record.body);
  out += "}\n";
}

void AppendCsv(std::string& out, const Record& record) {
  if (const auto* r = std::get_if<ValueRecord>(&record.body)) {
    AppendValue(out, record.t, *r, OutputFormat::kCsv);
  }
}

void AppendInflux(std::string& out, const Record& record) {
  const auto* r = std::get_if<ValueRecord>(&record.body);
  if (!r) return;
  constexpr std::string_view kLine = "tolvane,line=", kDevice = ",device=";
  // The 26 covers the two spaces, the equals sign, a type suffix, up to 20 characters of time and
  // the newline.
  Writer w(out, kLine.size() + r->line->name.size() + kDevice.size() + r->device->name.size() +
                    r->point->name.size() + kValueTextRoom + 26);
  w.Put(kLine);
  w.Put(r->line->name);
  w.Put(kDevice);
  w.Put(r->device->name);
  w.Put(' ');
  w.Put(r->point->name);
  w.Put('=');
  if (!w.Value(r->value)) {
    w.Cancel();  // influx has no NaN
    return;
  }
  // Line protocol marks signed integers with i and unsigned ones with u; a number without a suffix
  // is read as a float.
  if (std::holds_alternative<std::int64_t>(r->value)) w.Put('i');
  if (std::holds_alternative<std::uint64_t>(r->value)) w.Put('u');
  w.Put(' ');
  // Cut to the millisecond first, so that a record carries the same time here as in the other
  // formats; the nanoseconds then end in six zeros.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::floor<std::chrono::milliseconds>(record.t).time_since_epoch());
  w.Number(ns.count());
  w.Put('\n');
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

// The names must have been made for the same format as the one passed here, since their text is
// copied in unchanged.
void AppendRecord(std::string& out, const Record& record, OutputFormat format,
                  const PointNames& names) {
  if (const auto* r = std::get_if<ValueRecord>(&record.body)) {
    const std::string_view text = names.Of(*r);
    if (!text.empty() && format != OutputFormat::kInflux) {
      return AppendValue(out, record.t, *r, format, text);
    }
  }
  AppendRecord(out, record, format);
}

}  // namespace tolvane::poll
