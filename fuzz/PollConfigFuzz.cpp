// The poller's config reader on arbitrary text: it yields a config or faults, never both and
// never neither; every fault has a position; and the plan of every config it accepts covers each
// point once within the device's limits.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz/FuzzInput.h"
#include "poll/ConfigReader.h"
#include "poll/ReadPlan.h"

namespace {

using namespace tolvane::poll;

// Each input is parsed twice, without and with MQTT available, and every device of an accepted
// config has its plan checked here. `covered` runs parallel to device.points, so the indexes in a
// read serve both.
void CheckPlan(const Device& device) {
  std::vector<int> covered(device.points.size());
  for (const PlannedRead& read : PlanDevice(device)) {
    if (read.count < 1 || read.count > device.MaxRead(read.table)) {
      tolvane::fuzz::Broken("a read beyond max_read");
    }
    for (std::size_t i : read.points) {
      // at() turns an index past the device's points into an exception, which the target's
      // handlers report.
      const Point& point = device.points.at(i);
      // Ends are exclusive: a read at 10 with count 4 holds 10 to 13, so a point two wide fits at
      // 12 but not at 13.
      if (point.table != read.table || point.address < read.address ||
          point.address + point.Width() > read.address + read.count) {
        tolvane::fuzz::Broken("a point outside the read it is decoded from");
      }
      ++covered.at(i);
    }
  }
  // Only after the last read is a tally final: 0 is a point left out, 2 one read twice.
  for (int count : covered) {
    if (count != 1) tolvane::fuzz::Broken("a point not covered exactly once");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    for (bool mqtt : {false, true}) {
      ReadOptions options;
      options.mqttAvailable = mqtt;
      const ConfigResult result = ParseConfig(text, "fuzz.toml", options);
      // Equality is the failure: true on both sides is a config with faults, false on both is
      // neither.
      if (result.config.has_value() == !result.errors.empty()) {
        tolvane::fuzz::Broken("a config and faults together, or neither");
      }
      for (const ConfigError& error : result.errors) {
        if (error.where.line < 1 || error.where.column < 1 || error.message.empty()) {
          tolvane::fuzz::Broken("a fault without its position or its message");
        }
      }
      if (!result.config) continue;
      for (const Line& line : result.config->lines) {
        for (const Device& device : line.devices) CheckPlan(device);
      }
    }
  } catch (const std::exception& escaped) {
    tolvane::fuzz::Broken(std::string("the reader let out: ") + escaped.what());
  } catch (...) {
    tolvane::fuzz::Broken("the reader let out an exception of no known kind");
  }
  return 0;
}
