// The read plan: the fewest requests that cover a device's points, per table, where no request
// reads more than max_read registers (bits in a bit table) and no hole inside one (a run of
// addresses no point of the device uses) is longer than max_hole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "poll/Config.h"

namespace tolvane::poll {

// One request of the plan and the points decoded from its reply.
struct PlannedRead {
  Table table = Table::kHolding;
  std::uint16_t address = 0;
  std::uint16_t count = 0;
  std::vector<std::size_t> points;  // indices into the device's points, by address
};

// The reads of every table of the device, coils first, each table's by address.
std::vector<PlannedRead> PlanDevice(const Device& device);

// The read as one request per point: what a span becomes once the device refused it whole.
std::vector<PlannedRead> SplitRead(const PlannedRead& read, const Device& device);

// "PLAN <line> <device> <table> <address> <count> <points...>"
std::string PlanText(const Line& line, const Device& device, const PlannedRead& read);

// --- The planner itself, on bare address spans ---
struct Span {
  long first = 0;
  long width = 1;
  long Last() const { return first + width - 1; }
};
// A request covering spans: its first address, its count and the spans decoded from it.
struct Cover {
  long first = 0;
  long count = 0;
  std::vector<std::size_t> spans;  // indices into the spans given, by first address
};
// The fewest covers such that every span lies whole inside one: exact (a shortest path over the
// longest request each span's start allows). Each span is assigned to one cover. Spans wider than
// maxRead cannot be covered; the config reader refuses them first.
std::vector<Cover> PlanSpans(const std::vector<Span>& spans, long maxRead, long maxHole);

}  // namespace tolvane::poll
