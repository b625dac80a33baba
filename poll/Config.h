// What a poller's config holds once it has been read and checked: the lines, their devices and
// their points, the output, and the broker when there is one. The reader
// (poll/ConfigReader.h) fills in every default, so the rest of the poller never asks whether a
// key was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/LineRate.h"
#include "tolvane/platform/port/PortSpec.h"

namespace tolvane::poll {

// The four Modbus tables, in the order the plan lists them.
enum class Table { kCoil, kDiscrete, kInput, kHolding };
enum class ValueType {
  kBool,
  kInt16,
  kUint16,
  kInt32,
  kUint32,
  kInt64,
  kUint64,
  kFloat32,
  kFloat64
};
// How a value's bytes lie in its registers, named after a 32-bit value's bytes A (most
// significant) to D: ABCD big-endian words; CDAB words swapped; BADC bytes swapped in each word;
// DCBA both. The same rule holds for 64-bit values (word order and byte order) and, for a 16-bit
// value, only the byte swap means anything.
enum class ByteOrder { kABCD, kCDAB, kBADC, kDCBA };
enum class OutputFormat { kJsonl, kCsv, kInflux };

std::string_view TableName(Table table);
std::string_view TypeName(ValueType type);
std::string_view OrderName(ByteOrder order);
std::string_view FormatName(OutputFormat format);
// Coils and discrete inputs hold bits; the other two hold registers.
constexpr bool IsBitTable(Table table) {
  return table == Table::kCoil || table == Table::kDiscrete;
}
// The registers (or, in a bit table, bits) a value of this type takes.
int Width(ValueType type, Table table);

// Where a key or value stood in the config file, for messages that name it.
struct Where {
  int line = 0;
  int column = 0;
};

struct Point {
  std::string name;
  Table table = Table::kHolding;
  std::uint16_t address = 0;
  ValueType type = ValueType::kUint16;
  ByteOrder order = ByteOrder::kABCD;
  double scale = 1;
  double offset = 0;
  bool writable = false;
  Where where;

  // Scale and offset change nothing: an integer keeps its exact value.
  bool Unscaled() const { return scale == 1 && offset == 0; }
  int Width() const { return poll::Width(type, table); }
};

// The largest reads the protocol allows.
inline constexpr int kMaxRegisterRead = 125;
inline constexpr int kMaxBitRead = 2000;

struct Device {
  std::string name;
  std::uint8_t slave = 1;
  std::int32_t intervalMs = 1000;
  std::int32_t timeoutMs = 1000;  // the line's unless given
  int retries = 1;
  int maxHole = 8;
  // Given: the limit for every table (registers capped at 125); not given: 125 and 2000.
  std::optional<int> maxRead;
  int offlineAfter = 3;
  std::int32_t probeMs = 10000;
  std::vector<Point> points;
  Where where;

  int MaxRead(Table table) const;
};

struct Line {
  std::string name;
  port::PortSpec port;
  std::string portText;  // as the config gave it
  std::string settings = "9600,E,8,1";
  LineRate rate;  // what settings says
  std::int32_t timeoutMs = 1000;
  std::vector<Device> devices;
  Where where;
};

struct Output {
  OutputFormat format = OutputFormat::kJsonl;
  std::string file = "-";  // "-" is standard output
  Where fileWhere;
};

// The broker table. The password is never here: only the file it is read from.
struct Mqtt {
  enum class Scheme { kMqtt, kMqtts };
  std::string url;  // as given
  Scheme scheme = Scheme::kMqtt;
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port = 1883;
  std::string clientId;  // tolvane-<host name> unless given
  std::string topic;     // tolvane/<client id> unless given
  int qos = 1;
  std::string username;      // empty: none
  std::string passwordFile;  // empty: none
  std::string caFile;
  std::string certFile;
  std::string keyFile;
  long queue = 100000;
  Where where;
};

struct Config {
  std::string file;  // the path it was read from, as messages name it
  Output output;
  std::vector<Line> lines;
  std::optional<Mqtt> mqtt;
};

}  // namespace tolvane::poll
