/*
 * Checks how points are grouped into as few read requests as possible, within a limit on request
 * size and on the unused addresses a request may bridge. PlanSpans is run on a table of small
 * cases and on random sets, and each plan goes through two independent checks: ExpectValid for
 * legality and BruteForce for the smallest count. The remaining tests work a level higher, on
 * devices, where points are planned per table, printed as plan lines and split into single reads
 * again.
 */
#include "poll/ReadPlan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tolvane::poll {
namespace {
namespace TOLVANE_TEST_FILE {

// The addresses no span uses, between first and last.
bool HolesFit(const std::vector<Span>& spans, long first, long last, long maxHole) {
  // One flag per address, both ends included, so last must not lie below first.
  std::vector<bool> used(static_cast<std::size_t>(last - first + 1));
  for (const Span& span : spans) {
    // The bounds clip a span to the range, so one that sticks out marks its inner part and one
    // wholly outside marks nothing.
    for (long a = std::max(span.first, first); a <= std::min(span.Last(), last); ++a) {
      used[static_cast<std::size_t>(a - first)] = true;
    }
  }
  long run = 0;
  for (bool u : used) {
    // A used address sets the run back to zero, so the limit applies to each hole by itself and
    // not to their sum.
    run = u ? 0 : run + 1;
    if (run > maxHole) return false;
  }
  return true;
}

// Every cover is a legal request and every span lies whole in the one it is assigned to.
void ExpectValid(const std::vector<Span>& spans, const std::vector<Cover>& covers, long maxRead,
                 long maxHole) {
  std::vector<int> assigned(spans.size());
  for (const Cover& cover : covers) {
    EXPECT_LE(cover.count, maxRead);
    EXPECT_TRUE(HolesFit(spans, cover.first, cover.first + cover.count - 1, maxHole));
    for (std::size_t i : cover.spans) {
      ++assigned[i];
      EXPECT_GE(spans[i].first, cover.first);
      EXPECT_LE(spans[i].Last(), cover.first + cover.count - 1);
    }
  }
  // Exactly one: a span that was forgotten and a span that was assigned twice both fail here.
  for (int count : assigned) EXPECT_EQ(count, 1);
}

// The fewest requests by brute force: every partition of the spans into groups whose bounding
// range is a legal request.
std::size_t BruteForce(const std::vector<Span>& spans, long maxRead, long maxHole) {
  // One request per span is the starting bound. It is taken as legal without a check, which holds
  // as long as no span is wider than maxRead.
  std::size_t best = spans.size();
  std::vector<std::vector<std::size_t>> groups;
  std::function<void(std::size_t)> place = [&](std::size_t i) {
    // Placing more spans never lowers the number of groups, so a branch that already has as many
    // as the best cannot improve on it.
    if (groups.size() >= best) return;
    if (i == spans.size()) {
      best = groups.size();
      return;
    }
    const auto legal = [&](const std::vector<std::size_t>& group) {
      long first = spans[group[0]].first;
      long last = spans[group[0]].Last();
      for (std::size_t k : group) {
        first = std::min(first, spans[k].first);
        last = std::max(last, spans[k].Last());
      }
      return last - first + 1 <= maxRead && HolesFit(spans, first, last, maxHole);
    };
    // By index: the recursion adds groups, which may move the vector.
    for (std::size_t g = 0; g < groups.size(); ++g) {
      groups[g].push_back(i);
      // Cutting off here loses no solution. A group that grows only widens its range, and HolesFit
      // counts the spans of all groups, so a range too wide or a hole too long stays so whatever
      // joins later.
      if (legal(groups[g])) place(i + 1);
      groups[g].pop_back();
    }
    groups.push_back({i});
    place(i + 1);
    groups.pop_back();
  };
  place(0);
  return best;
}

struct PlanRow {
  const char* name;
  std::vector<Span> spans;
  long maxRead;
  long maxHole;
  std::vector<std::pair<long, long>> expected;  // (first, count) of each request
};

TEST(ReadPlan, CoversEachCaseWithTheFewestRequests) {
  // Holes are counted in unused addresses: points at 0 and 9 leave 1 to 8 free, which is 8 and
  // joins, while 0 and 10 leave 9 and split. In the last row the first request ends at 3, so the
  // point at 3 to 6 goes whole into a second one, and address 3 is read twice.
  const std::vector<PlanRow> rows = {
      {"one point", {{10, 1}}, 125, 8, {{10, 1}}},
      {"neighbours join", {{0, 1}, {1, 2}, {3, 1}}, 125, 0, {{0, 4}}},
      {"a hole within max_hole joins", {{0, 1}, {9, 1}}, 125, 8, {{0, 10}}},
      {"a hole beyond max_hole splits", {{0, 1}, {10, 1}}, 125, 8, {{0, 1}, {10, 1}}},
      {"each hole counts on its own, not their sum",
       {{0, 1}, {6, 1}, {12, 1}, {18, 1}},
       125,
       5,
       {{0, 19}}},
      {"max_read splits a run", {{0, 2}, {2, 2}, {4, 2}}, 4, 8, {{0, 4}, {4, 2}}},
      {"a wide point is never cut", {{0, 1}, {1, 4}, {5, 1}}, 4, 8, {{0, 1}, {1, 4}, {5, 1}}},
      {"overlapping points share registers", {{4, 2}, {5, 1}, {4, 4}}, 125, 0, {{4, 4}}},
      {"order in the config does not matter", {{40, 1}, {0, 1}, {20, 1}}, 125, 20, {{0, 41}}},
      {"coils: 2000 bits at most",
       {{0, 1}, {1999, 1}, {2000, 1}},
       2000,
       2000,
       {{0, 2000}, {2000, 1}}},
      {"the table's end", {{65534, 2}}, 125, 8, {{65534, 2}}},
      {"a wide point straddling a request's end starts the next",
       {{0, 1}, {2, 2}, {3, 4}, {6, 1}},
       4,
       3,
       {{0, 4}, {3, 4}}},
  };
  for (const PlanRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<Cover> covers = PlanSpans(row.spans, row.maxRead, row.maxHole);
    std::vector<std::pair<long, long>> got;
    for (const Cover& cover : covers) got.emplace_back(cover.first, cover.count);
    EXPECT_EQ(got, row.expected);
    ExpectValid(row.spans, covers, row.maxRead, row.maxHole);
    // Guards the table itself: an expected plan with more requests than needed would fail here
    // even if the planner agreed with it.
    EXPECT_EQ(covers.size(), BruteForce(row.spans, row.maxRead, row.maxHole));
  }
}

// The planner's count is the fewest possible on random point sets, and its plan is legal.
TEST(ReadPlan, MatchesABruteForceCoverOnRandomPointSets) {
  // The seed is fixed and the numbers are reduced with a plain remainder instead of a library
  // distribution, so a failing round number means the same point set on the next run.
  std::mt19937 random(20261225);
  for (int round = 0; round < 3000; ++round) {
    // Eight spans at most, since the brute force tries partitions and their number grows very
    // fast: 8 spans already have 4140.
    const int points = 1 + static_cast<int>(random() % 8);
    const long spread = 4 + static_cast<long>(random() % 40);
    std::vector<Span> spans;
    for (int i = 0; i < points; ++i) {
      const long widths[] = {1, 1, 1, 2, 2, 4};
      spans.push_back({static_cast<long>(random() % spread), widths[random() % 6]});
    }
    // The smallest limit equals the widest span, 4, so each point fits in a request alone, as
    // BruteForce assumes.
    const long maxRead = 4 + static_cast<long>(random() % 12);
    const long maxHole = static_cast<long>(random() % 6);
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<Cover> covers = PlanSpans(spans, maxRead, maxHole);
    ExpectValid(spans, covers, maxRead, maxHole);
    ASSERT_EQ(covers.size(), BruteForce(spans, maxRead, maxHole));
  }
}

Device DeviceOf(std::vector<Point> points) {
  Device device;
  device.name = "meter";
  device.points = std::move(points);
  return device;
}

// For a bit table the type argument is ignored and the point becomes a bool.
Point PointAt(const char* name, Table table, std::uint16_t address,
              ValueType type = ValueType::kUint16) {
  Point point;
  point.name = name;
  point.table = table;
  point.address = address;
  point.type = IsBitTable(table) ? ValueType::kBool : type;
  return point;
}

TEST(ReadPlan, PlansEachTableApartAndPrintsThePlanLines) {
  Line line;
  line.name = "boiler";
  const Device device = DeviceOf({
      PointAt("setpoint", Table::kHolding, 100),
      PointAt("voltage", Table::kInput, 0, ValueType::kFloat32),
      PointAt("pump", Table::kCoil, 3),
      PointAt("current", Table::kInput, 2, ValueType::kFloat32),
      PointAt("alarm", Table::kDiscrete, 7),
      PointAt("mode", Table::kHolding, 120),
  });
  std::vector<std::string> lines;
  // The lines come out grouped by table, not in config order. Two 32-bit floats at 0 and 2 fill
  // registers 0 to 3 and make one read of 4, while holding 100 and 120 stay apart because the 19
  // registers between them are more than the default hole.
  for (const PlannedRead& read : PlanDevice(device)) lines.push_back(PlanText(line, device, read));
  EXPECT_THAT(lines, ::testing::ElementsAre("PLAN boiler meter coil 3 1 pump",
                                            "PLAN boiler meter discrete 7 1 alarm",
                                            "PLAN boiler meter input 0 4 voltage current",
                                            "PLAN boiler meter holding 100 1 setpoint",
                                            "PLAN boiler meter holding 120 1 mode"));
}

TEST(ReadPlan, MaxReadBoundsRegistersAtTheProtocolsLimitAndBitsAsGiven) {
  Device device;
  EXPECT_EQ(device.MaxRead(Table::kHolding), 125);
  EXPECT_EQ(device.MaxRead(Table::kCoil), 2000);
  // One setting serves both kinds of table: 500 is cut to 125 for registers but kept for bits.
  device.maxRead = 500;
  EXPECT_EQ(device.MaxRead(Table::kInput), 125);
  EXPECT_EQ(device.MaxRead(Table::kDiscrete), 500);
}

TEST(ReadPlan, ASplitReadsEachPointOnItsOwn) {
  // The 32-bit point fills 10 and 11, and the hole of 12 and 13 is small enough to bridge, so both
  // points start out in one read.
  const Device device = DeviceOf(
      {PointAt("a", Table::kHolding, 10, ValueType::kUint32), PointAt("b", Table::kHolding, 14)});
  const std::vector<PlannedRead> plan = PlanDevice(device);
  ASSERT_EQ(plan.size(), 1u);
  // Each part takes the address and width of its own point, 2 registers at 10 and 1 at 14, so the
  // bridged hole is no longer read.
  const std::vector<PlannedRead> parts = SplitRead(plan[0], device);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].address, 10);
  EXPECT_EQ(parts[0].count, 2);
  EXPECT_EQ(parts[1].address, 14);
  EXPECT_EQ(parts[1].count, 1);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::poll
