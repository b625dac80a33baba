/*
 * Turns TOML text into a Config and collects the faults it finds with their positions, so that one
 * run can report many. ParseConfig goes down from the root through lines and devices to points,
 * and each level wraps its table in a Keys, takes the keys it knows and then calls Finish. All
 * levels append to one shared list of errors, and a refused value mostly leaves a default behind
 * so that reading can go on. The Config is handed out only if that list is empty at the end; a
 * syntax error ends the work at once.
 */
#include "poll/ConfigReader.h"

// Header-only and without exceptions: the poller needs no toml++ library at run time, and a
// parse failure is a value like any other fault.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tolvane::poll {

namespace {

using Errors = std::vector<ConfigError>;

// toml++ counts lines and columns from 1, which is why faults of the whole file are placed at {1,
// 1}.
Where At(const toml::source_region& region) {
  return {static_cast<int>(region.begin.line), static_cast<int>(region.begin.column)};
}

// The article is part of the text, so that it fits after "expected ..., not". The default covers
// TOML's date, time and date-time kinds.
std::string KindOf(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    default:
      return "a date or time";
  }
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// Used for numbers that are not finite, so the result is a word such as inf or nan.
std::string ToText(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// [A-Za-z0-9_-]+, and '.' too where `dots`; at most 64 characters.
bool IsName(std::string_view text, bool dots) {
  if (text.empty() || text.size() > 64) return false;
  // The ranges are spelt out so that the answer does not hang on the locale, as it would with
  // isalnum.
  return std::all_of(text.begin(), text.end(), [dots](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || (dots && c == '.');
  });
}

// The keys of one table. Each getter takes its key; Finish reports every key none took. A getter
// reports a value of the wrong kind or out of range and leaves `out` as it was.
class Keys {
 public:
  Keys(const toml::table& table, std::string name, Errors& errors)
      : table_(table), name_(std::move(name)), errors_(errors) {}

  Where Position() const { return At(table_.source()); }
  // Records the fault and returns; the caller decides whether to go on.
  void Fail(Where where, std::string message) { errors_.push_back({where, std::move(message)}); }

  // Marks the key as known even when it is absent, and then returns null. A key read in some other
  // way would be reported by Finish.
  const toml::node* Take(std::string_view key) {
    taken_.emplace_back(key);
    return table_.get(key);
  }
  // Does not mark the key as known, so a key that is only asked about here still has to be taken.
  bool Has(std::string_view key) const { return table_.contains(key); }
  // Falls back to the table's own position, so a message about an absent key still points
  // somewhere useful.
  Where WhereOf(std::string_view key) const {
    const toml::node* node = table_.get(key);
    return node ? At(node->source()) : Position();
  }

  void Missing(std::string_view key) { Fail(Position(), name_ + " needs " + std::string(key)); }

  // True means that the key was given and stored, even if the string is empty. False covers both
  // an absent key and a wrong kind, and only the second is always reported.
  bool String(std::string_view key, std::string& out, bool required = false) {
    const toml::node* node = Take(key);
    if (!node) {
      if (required) Missing(key);
      return false;
    }
    if (!node->is_string()) return Wrong(key, *node, "a string");
    out = node->as_string()->get();
    return true;
  }

  // The range is checked in long long before the cast, so a narrow Int cannot wrap: slave = 300 is
  // refused against 247 instead of becoming 44 in a uint8_t. The bounds passed in must therefore
  // fit Int.
  template <typename Int>
  bool Integer(std::string_view key, long long min, long long max, Int& out,
               bool required = false) {
    const toml::node* node = Take(key);
    if (!node) {
      if (required) Missing(key);
      return false;
    }
    if (!node->is_integer()) return Wrong(key, *node, "an integer");
    const long long value = node->as_integer()->get();
    if (value < min || value > max) {
      Fail(At(node->source()), std::string(key) + ": " + std::to_string(value) + " is not from " +
                                   std::to_string(min) + " to " + std::to_string(max));
      return false;
    }
    out = static_cast<Int>(value);
    return true;
  }

  bool Number(std::string_view key, double& out) {
    const toml::node* node = Take(key);
    if (!node) return false;
    double value = 0;
    // An integer is taken as well, so scale = 2 means the same as scale = 2.0.
    if (node->is_integer()) {
      value = static_cast<double>(node->as_integer()->get());
    } else if (node->is_floating_point()) {
      value = node->as_floating_point()->get();
    } else {
      return Wrong(key, *node, "a number");
    }
    // TOML has literals for inf and nan, so a well-formed float can still be unusable.
    if (!std::isfinite(value)) {
      Fail(At(node->source()), std::string(key) + ": " + ToText(value) + " is not a finite number");
      return false;
    }
    out = value;
    return true;
  }

  bool Boolean(std::string_view key, bool& out) {
    const toml::node* node = Take(key);
    if (!node) return false;
    if (!node->is_boolean()) return Wrong(key, *node, "a boolean");
    out = node->as_boolean()->get();
    return true;
  }

  // One of `choices` by name.
  template <typename Enum, std::size_t N>
  bool Choice(std::string_view key, const std::pair<std::string_view, Enum> (&choices)[N],
              Enum& out) {
    // Read into a local, so that out changes only when a name matches.
    std::string text;
    if (!String(key, text)) return false;
    std::string names;
    for (const auto& [name, value] : choices) {
      if (name == text) {
        out = value;
        return true;
      }
      // The list grows during the search and is complete only when nothing matched, which is the
      // one case that prints it, as in "jsonl | csv | influx".
      names += names.empty() ? "" : " | ";
      names += name;
    }
    Fail(WhereOf(key), std::string(key) + ": " + Quoted(text) + " is not one of " + names);
    return false;
  }

  // The tables of an array of tables ([[key]] or an array of inline tables).
  std::vector<const toml::table*> Tables(std::string_view key) {
    // The pointers lead into the parsed document, which must outlive them. An empty result can
    // mean an absent key, a wrong kind or an array without tables; callers ask Has to tell an
    // absent key from the rest.
    std::vector<const toml::table*> tables;
    const toml::node* node = Take(key);
    if (!node) return tables;
    const toml::array* array = node->as_array();
    if (!array) {
      Wrong(key, *node, "an array of tables ([[" + std::string(key) + "]])");
      return tables;
    }
    for (const toml::node& element : *array) {
      if (const toml::table* table = element.as_table()) {
        tables.push_back(table);
      } else {
        // A wrong element is reported and left out, and the tables around it are still read.
        Fail(At(element.source()), std::string(key) + ": expected a table, not " + KindOf(element));
      }
    }
    return tables;
  }

  // Must come after the last getter, since any key not yet taken counts as unknown. It points at
  // the key itself, not at its value.
  void Finish() {
    for (const auto& [key, node] : table_) {
      if (std::find(taken_.begin(), taken_.end(), key.str()) != taken_.end()) continue;
      Fail(At(key.source()), "unknown key " + Quoted(key.str()) + " in " + name_);
    }
  }

 private:
  // Returns false so that a getter can report and fail in one statement.
  bool Wrong(std::string_view key, const toml::node& node, const std::string& expected) {
    Fail(At(node.source()), std::string(key) + ": expected " + expected + ", not " + KindOf(node));
    return false;
  }

  // Held by reference, as is errors_: both must outlive this object.
  const toml::table& table_;
  std::string name_;
  Errors& errors_;
  std::vector<std::string> taken_;
};

constexpr std::pair<std::string_view, Table> kTables[] = {
    {"coil", Table::kCoil},
    {"discrete", Table::kDiscrete},
    {"input", Table::kInput},
    {"holding", Table::kHolding},
};
constexpr std::pair<std::string_view, ValueType> kTypes[] = {
    {"bool", ValueType::kBool},       {"int16", ValueType::kInt16},
    {"uint16", ValueType::kUint16},   {"int32", ValueType::kInt32},
    {"uint32", ValueType::kUint32},   {"int64", ValueType::kInt64},
    {"uint64", ValueType::kUint64},   {"float32", ValueType::kFloat32},
    {"float64", ValueType::kFloat64},
};
constexpr std::pair<std::string_view, ByteOrder> kOrders[] = {
    {"ABCD", ByteOrder::kABCD},
    {"CDAB", ByteOrder::kCDAB},
    {"BADC", ByteOrder::kBADC},
    {"DCBA", ByteOrder::kDCBA},
};
constexpr std::pair<std::string_view, OutputFormat> kFormats[] = {
    {"jsonl", OutputFormat::kJsonl},
    {"csv", OutputFormat::kCsv},
    {"influx", OutputFormat::kInflux},
};

constexpr long long kLongestMs = 86'400'000;  // a day

// The reply timeouts the control keeps: a multiple of 100 from 100 to 65500.
bool Timeout(Keys& keys, std::int32_t& out) {
  // A local keeps out untouched until both checks pass: 250 is in range but no multiple of 100, so
  // the earlier timeout stays.
  std::int32_t value = 0;
  if (!keys.Integer("timeout_ms", 100, 65500, value)) return false;
  if (value % 100 != 0) {
    keys.Fail(keys.WhereOf("timeout_ms"),
              "timeout_ms: " + std::to_string(value) + " is not a multiple of 100");
    return false;
  }
  out = value;
  return true;
}

// A name key: required, of the allowed characters, unique among `seen` (name -> where).
void Name(Keys& keys, const std::string& what, bool dots, std::map<std::string, Where>& seen,
          std::string& out) {
  // Without a name nothing enters seen, so two unnamed entries do not also count as duplicates.
  if (!keys.String("name", out, true)) return;
  const Where where = keys.WhereOf("name");
  // A malformed name stays in out, where later messages can quote it, but is not entered in seen.
  if (!IsName(out, dots)) {
    keys.Fail(where,
              "name: " + Quoted(out) + " is not 1 to 64 of A-Z a-z 0-9 _ -" + (dots ? " ." : ""));
    return;
  }
  // emplace keeps the entry that is there, so a third use still refers to the first. The caller's
  // map sets the scope: line names are unique in the config, device names in their line, point
  // names in their device.
  const auto [first, added] = seen.emplace(out, where);
  if (!added) {
    keys.Fail(where, what + " name " + Quoted(out) + " is used twice (first at " +
                         std::to_string(first->second.line) + ":" +
                         std::to_string(first->second.column) + ")");
  }
}

// Reads all keys first and then checks them against each other. The have flags tell a key that was
// given from a default, which the values alone cannot show.
Point ReadPoint(const toml::table& table, const Device& device, std::map<std::string, Where>& seen,
                Errors& errors) {
  Keys keys(table, "[[line.device.point]]", errors);
  Point point;
  point.where = keys.Position();
  Name(keys, "point", true, seen, point.name);
  const bool haveTable = keys.Choice("table", kTables, point.table);
  // Choice is silent about an absent key but reports a bad value itself, so only absence is added
  // here.
  if (!haveTable && !keys.Has("table")) keys.Missing("table");
  const bool haveAddress = keys.Integer("address", 0, 65535, point.address, true);
  // The default type depends on the table, so this stands after table is read and before type: a
  // coil without a type becomes a bool, a holding register a uint16.
  point.type = IsBitTable(point.table) ? ValueType::kBool : ValueType::kUint16;
  const bool haveType = keys.Choice("type", kTypes, point.type);
  const bool haveOrder = keys.Choice("order", kOrders, point.order);
  const bool haveScale = keys.Number("scale", point.scale);
  const bool haveOffset = keys.Number("offset", point.offset);
  const bool haveWritable = keys.Boolean("writable", point.writable);
  keys.Finish();
  // Without a valid table, point.table still says holding, and the checks below would judge the
  // point by a table nobody chose. Finish has run by now, so unknown keys are reported all the
  // same.
  if (!haveTable) return point;

  const std::string table_ = std::string(TableName(point.table));
  if (haveType && IsBitTable(point.table) && point.type != ValueType::kBool) {
    keys.Fail(keys.WhereOf("type"),
              "type: a " + table_ + " holds a bool, not " + std::string(TypeName(point.type)));
  }
  // Holds for a bool in a register table too, not just for coils and discrete inputs.
  if (point.type == ValueType::kBool) {
    if (haveOrder) keys.Fail(keys.WhereOf("order"), "order: a bool has no byte order");
    if (haveScale) keys.Fail(keys.WhereOf("scale"), "scale: a bool is not scaled");
    if (haveOffset) keys.Fail(keys.WhereOf("offset"), "offset: a bool is not scaled");
  }
  if (haveScale && point.scale == 0) keys.Fail(keys.WhereOf("scale"), "scale: must not be 0");
  if (haveWritable && point.writable &&
      (point.table == Table::kInput || point.table == Table::kDiscrete)) {
    keys.Fail(keys.WhereOf("writable"),
              "writable: a point in the " + table_ + " table cannot be written");
  }
  if (haveAddress) {
    // Widened to long so that the sum can pass 65535: a float64 at 65533 takes 4 registers and
    // ends at 65536, which is refused, while one at 65532 just fits.
    const long last = static_cast<long>(point.address) + point.Width() - 1;
    if (last > 65535) {
      keys.Fail(keys.WhereOf("address"), "address: a " + std::string(TypeName(point.type)) +
                                             " at " + std::to_string(point.address) + " ends at " +
                                             std::to_string(last) +
                                             ", beyond the table's last address 65535");
    }
    // A value has to fit in a single read: an int64 takes 4 registers and is refused when max_read
    // is 2. The limit stands in the device's table, so the message points at the whole point.
    if (point.Width() > device.MaxRead(point.table)) {
      keys.Fail(point.where, "point " + Quoted(point.name) + " takes " +
                                 std::to_string(point.Width()) + " registers, more than max_read " +
                                 std::to_string(device.MaxRead(point.table)));
    }
  }
  return point;
}

Device ReadDevice(const toml::table& table, const Line& line, std::map<std::string, Where>& seen,
                  Errors& errors) {
  Keys keys(table, "[[line.device]]", errors);
  Device device;
  device.where = keys.Position();
  // Set before Timeout runs, so the line's value holds unless the device gives a valid one of its
  // own.
  device.timeoutMs = line.timeoutMs;
  Name(keys, "device", true, seen, device.name);
  keys.Integer("slave", 1, 247, device.slave, true);
  keys.Integer("interval_ms", 10, kLongestMs, device.intervalMs);
  Timeout(keys, device.timeoutMs);
  keys.Integer("retries", 0, 10, device.retries);
  keys.Integer("max_hole", 0, kMaxBitRead, device.maxHole);
  // Goes through a local because device.maxRead must stay empty when the key is absent; MaxRead
  // then picks a default for each kind of table.
  int maxRead = 0;
  if (keys.Integer("max_read", 1, kMaxBitRead, maxRead)) device.maxRead = maxRead;
  keys.Integer("offline_after", 1, 1'000'000, device.offlineAfter);
  keys.Integer("probe_ms", 100, kLongestMs, device.probeMs);
  const auto points = keys.Tables("point");
  keys.Finish();
  // A point key of the wrong kind has already been reported by Tables, so this message is kept for
  // an absent key.
  if (points.empty() && !keys.Has("point")) {
    keys.Fail(device.where, "device " + Quoted(device.name) + " has no [[line.device.point]]");
  }
  std::map<std::string, Where> names;
  for (const toml::table* point : points) {
    // Points come after the device's own keys because ReadPoint checks them against max_read.
    device.points.push_back(ReadPoint(*point, device, names, errors));
  }
  return device;
}

Line ReadLine(const toml::table& table, std::map<std::string, Where>& seen, Errors& errors) {
  Keys keys(table, "[[line]]", errors);
  Line line;
  line.where = keys.Position();
  Name(keys, "line", false, seen, line.name);
  if (keys.String("port", line.portText, true)) {
    std::string error;
    if (auto spec = port::ParsePortSpec(line.portText, error)) {
      line.port = *spec;
    } else {
      keys.Fail(keys.WhereOf("port"), "port: " + error);
    }
  }
  // Parsed only when the key is given. Otherwise line.rate keeps its own default, which has to
  // agree with the default text of settings.
  if (keys.String("settings", line.settings)) {
    std::string error;
    if (auto rate = ParseLineRate(line.settings, error)) {
      line.rate = *rate;
    } else {
      keys.Fail(keys.WhereOf("settings"), "settings: " + error);
    }
  }
  // Must be read before the devices, which copy it as their default.
  Timeout(keys, line.timeoutMs);
  const auto devices = keys.Tables("device");
  keys.Finish();
  if (devices.empty() && !keys.Has("device")) {
    keys.Fail(line.where, "line " + Quoted(line.name) + " has no [[line.device]]");
  }
  std::map<std::string, Where> names;
  for (const toml::table* device : devices) {
    line.devices.push_back(ReadDevice(*device, line, names, errors));
  }
  return line;
}

Output ReadOutput(const toml::table& table, Errors& errors) {
  Keys keys(table, "[output]", errors);
  Output output;
  keys.Choice("format", kFormats, output.format);
  if (keys.String("file", output.file) && output.file.empty()) {
    keys.Fail(keys.WhereOf("file"), "file: empty; \"-\" is standard output");
  }
  // Without a file key this is the position of the [output] table. Without that table ReadOutput
  // is not called, and fileWhere stays 0:0.
  output.fileWhere = keys.WhereOf("file");
  keys.Finish();
  return output;
}

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; HOST a name, an IPv4 address or [IPv6].
bool ParseBrokerUrl(const std::string& url, Mqtt& mqtt, std::string& error) {
  // The scheme sets the default port first, and a port in the URL replaces it at the end. On
  // failure scheme and port may have changed already, but host has not.
  std::string_view rest = url;
  if (rest.starts_with("mqtt://")) {
    mqtt.scheme = Mqtt::Scheme::kMqtt;
    mqtt.port = 1883;
    rest.remove_prefix(7);
  } else if (rest.starts_with("mqtts://")) {
    mqtt.scheme = Mqtt::Scheme::kMqtts;
    mqtt.port = 8883;
    rest.remove_prefix(8);
  } else {
    error = Quoted(url) + " is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    return false;
  }
  std::string_view host = rest;
  std::string_view portText;
  if (rest.starts_with("[")) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      error = Quoted(url) + ": an IPv6 address ends with ]";
      return false;
    }
    // For "[::1]:1884" the bracket closes at index 4, so host is "::1" and after is ":1884".
    host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        error = Quoted(url) + ": expected :PORT after the address";
        return false;
      }
      portText = after.substr(1);
      // An empty portText means that no port was given, so a bare colon gets a text that fails the
      // digit check below.
      if (portText.empty()) portText = "x";  // "[::1]:" names no port
    }
  } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
    if (portText.empty()) portText = "x";
  }
  // The colon is allowed for IPv6 addresses, whose brackets are gone by now. A user name with @ or
  // a path after the host is refused here.
  const bool hostOk = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':' || c == '_';
  });
  if (!hostOk) {
    error = Quoted(url) + ": the host is missing or holds characters a host name does not";
    return false;
  }
  if (!portText.empty()) {
    long port = 0;
    const bool digits =
        std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Five digits keep the sum at 99999 or less. A longer number leaves port at 0 and so fails the
    // range check, leading zeros included.
    if (digits && portText.size() <= 5) {
      for (char c : portText) port = port * 10 + (c - '0');
    }
    if (!digits || port < 1 || port > 65535) {
      error = Quoted(url) + ": the port is not from 1 to 65535";
      return false;
    }
    mqtt.port = static_cast<std::uint16_t>(port);
  }
  mqtt.host = std::string(host);
  return true;
}

// In MQTT + and # are wildcards for subscriptions and may not stand in a topic that is published
// to. A slash at either end would make an empty topic level.
bool IsTopic(std::string_view topic) {
  return !topic.empty() && topic.size() <= 1024 && topic.find_first_of("+#") == topic.npos &&
         topic.front() != '/' && topic.back() != '/' && topic.find('\0') == topic.npos;
}

std::optional<Mqtt> ReadMqtt(const toml::table& table, const ReadOptions& options, Errors& errors) {
  Keys keys(table, "[mqtt]", errors);
  Mqtt mqtt;
  mqtt.where = keys.Position();
  // Returns before any key is read, so this one message stands for the whole table.
  if (!options.mqttAvailable) {
    keys.Fail(mqtt.where,
              "[mqtt]: this tolvane was built without an MQTT client (libmosquitto-dev)");
    return std::nullopt;
  }
  if (keys.String("url", mqtt.url, true)) {
    std::string error;
    if (!ParseBrokerUrl(mqtt.url, mqtt, error)) keys.Fail(keys.WhereOf("url"), "url: " + error);
  }
  // The default goes in first, since String overwrites it only when the key is given.
  mqtt.clientId = "tolvane-" + options.hostName;
  if (keys.String("client_id", mqtt.clientId) &&
      (mqtt.clientId.empty() || mqtt.clientId.size() > 256)) {
    keys.Fail(keys.WhereOf("client_id"), "client_id: must be 1 to 256 characters");
  }
  // Has to follow client_id, which it is built from: client_id = "pump" gives "tolvane/pump".
  mqtt.topic = "tolvane/" + mqtt.clientId;
  if (keys.String("topic", mqtt.topic) && !IsTopic(mqtt.topic)) {
    keys.Fail(keys.WhereOf("topic"), "topic: " + Quoted(mqtt.topic) +
                                         " is not a topic prefix (no + or #, no / at either end)");
  }
  keys.Integer("qos", 0, 1, mqtt.qos);
  keys.String("username", mqtt.username);
  if (keys.Has("password")) {
    // Taken only so that Finish does not report it a second time as unknown. The message leaves
    // out the value, so the password does not end up in the output.
    keys.Take("password");
    keys.Fail(keys.WhereOf("password"),
              "password: a password does not belong in the config; put it in a file of its own "
              "and name that file with password_file");
  }
  keys.String("password_file", mqtt.passwordFile);
  keys.String("ca_file", mqtt.caFile);
  keys.String("cert_file", mqtt.certFile);
  keys.String("key_file", mqtt.keyFile);
  keys.Integer("queue", 1, 10'000'000, mqtt.queue);
  keys.Finish();
  // True when exactly one of the two is set; both or neither is fine.
  if (mqtt.certFile.empty() != mqtt.keyFile.empty()) {
    keys.Fail(mqtt.where, "[mqtt]: cert_file and key_file go together");
  }
  if (!mqtt.passwordFile.empty() && mqtt.username.empty()) {
    keys.Fail(keys.WhereOf("password_file"), "password_file: needs a username");
  }
  return mqtt;
}

}  // namespace

// Returns either a config or a list of errors, never both.
ConfigResult ParseConfig(std::string_view text, const std::string& file,
                         const ReadOptions& options) {
  ConfigResult result;
  Errors& errors = result.errors;
  // parsed owns the tree that the table pointers below lead into, so it has to live until the last
  // line is read.
  toml::parse_result parsed = toml::parse(text, std::string_view(file));
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    errors.push_back({At(error.source()), std::string(error.description())});
    return result;
  }
  const toml::table& root = parsed.table();
  Keys keys(root, "the config", errors);
  Config config;
  config.file = file;
  // Without the table, config.output keeps its defaults, which is JSON lines to standard output.
  if (const toml::node* output = keys.Take("output")) {
    if (const toml::table* table = output->as_table()) {
      config.output = ReadOutput(*table, errors);
    } else {
      keys.Fail(At(output->source()),
                "output: expected a table ([output]), not " + KindOf(*output));
    }
  }
  if (const toml::node* mqtt = keys.Take("mqtt")) {
    if (const toml::table* table = mqtt->as_table()) {
      config.mqtt = ReadMqtt(*table, options, errors);
    } else {
      keys.Fail(At(mqtt->source()), "mqtt: expected a table ([mqtt]), not " + KindOf(*mqtt));
    }
  }
  const bool haveLines = keys.Has("line");
  const auto lines = keys.Tables("line");
  keys.Finish();
  if (!haveLines) keys.Fail({1, 1}, "the config has no [[line]]");
  // Shared by all lines, so that a line name used twice is found across the whole config.
  std::map<std::string, Where> names;
  for (const toml::table* line : lines) config.lines.push_back(ReadLine(*line, names, errors));

  // Faults are found in the order the code reads keys, not in file order. The sort puts them in
  // file order, and being stable it keeps those at one position as they were found.
  std::stable_sort(errors.begin(), errors.end(), [](const ConfigError& a, const ConfigError& b) {
    return std::pair(a.where.line, a.where.column) < std::pair(b.where.line, b.where.column);
  });
  if (errors.empty()) result.config = std::move(config);
  return result;
}

ConfigResult ReadConfigFile(const std::string& path, const ReadOptions& options) {
  const auto fail = [](const std::string& why) {
    ConfigResult result;
    result.errors.push_back({{1, 1}, "cannot read the file: " + why});
    return result;
  };
  std::error_code code;
  // Asked first because on some systems a directory opens like a file and fails only when read.
  // The error_code overload does not throw, so a path that does not exist falls through to the
  // open below.
  if (std::filesystem::is_directory(path, code)) return fail(std::strerror(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::ostringstream text;
  // An empty file sets the fail bit on text, not on in, so it goes on as empty text and ends with
  // the message about the absent [[line]].
  text << in.rdbuf();
  if (in.bad()) return fail(std::strerror(errno));
  return ParseConfig(text.str(), path, options);
}

// Builds the usual file:line:column form, for example "ERROR a.toml:3:1: unknown key 'x' in
// [output]".
std::string FormatConfigError(const std::string& file, const ConfigError& error) {
  return "ERROR " + file + ":" + std::to_string(error.where.line) + ":" +
         std::to_string(error.where.column) + ": " + error.message;
}

}  // namespace tolvane::poll
