// What the poller reports, one record at a time, to every record sink: a value, a failed read, a
// device going offline or online, a plan change, the stats, a write's result. Records refer to
// the config and to the poller's own state rather than copying them: a sink formats or copies
// what it needs inside Take and keeps no reference.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "poll/Config.h"
#include "poll/PointValue.h"
#include "poll/ReadPlan.h"
#include "poll/WriteCommand.h"

namespace tolvane::poll {

using WallTime = std::chrono::system_clock::time_point;

struct ValueRecord {
  const Line* line;
  const Device* device;
  const Point* point;
  Value value;
};

// "timeout", "exception <code>", "crc" (the control gave up after its resends) or
// "line <code>" (a line event, or the port's failure number while it cannot be opened).
struct ErrorRecord {
  const Line* line;
  const Device* device;
  std::string error;
  std::span<const std::size_t> points;  // indices into device->points
};

struct StateRecord {
  const Line* line;
  const Device* device;
  bool online;
};

// A span the device refused as a whole (exception 2), read point by point from now on.
struct PlanRecord {
  const Line* line;
  const Device* device;
  const PlannedRead* span;
};

// One line's figures over the interval since the previous stats record.
struct LineStats {
  const Line* line = nullptr;
  long requests = 0;
  long timeouts = 0;
  long exceptions = 0;
  long crc = 0;
  double busy = 0;  // share of the interval the line carried bytes
  double lateMsP95 = 0;
  double rttMsP50 = 0;
  double rttMsP95 = 0;
};

struct StatsRecord {
  std::span<const LineStats> lines;
  long dropped = 0;  // records no sink could keep since the start
};

struct WriteRecord {
  const WriteTarget* target;
  std::string error;  // empty: "result":"ok"
};

struct Record {
  WallTime t;
  std::variant<ValueRecord, ErrorRecord, StateRecord, PlanRecord, StatsRecord, WriteRecord> body;
};

// Where records go: the output, a broker. Take runs on the loop and must not wait.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void Take(const Record& record) = 0;
};

}  // namespace tolvane::poll
