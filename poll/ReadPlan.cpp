#include "poll/ReadPlan.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace tolvane::poll {

namespace {

// Runs of addresses that points use, joined where they overlap or touch.
struct Run {
  long first;
  long last;
};

std::vector<Run> RunsOf(const std::vector<Span>& spans, const std::vector<std::size_t>& byFirst) {
  std::vector<Run> runs;
  for (std::size_t i : byFirst) {
    const Span& span = spans[i];
    if (!runs.empty() && span.first <= runs.back().last + 1) {
      runs.back().last = std::max(runs.back().last, span.Last());
    } else {
      runs.push_back({span.first, span.Last()});
    }
  }
  return runs;
}

// The last address a request starting at `start` (where a point starts) may reach: as far as
// max_read allows, across holes no longer than max_hole.
long FurthestEnd(const std::vector<Run>& runs, long start, long maxRead, long maxHole) {
  const long limit = start + maxRead - 1;
  auto run = std::upper_bound(runs.begin(), runs.end(), start,
                              [](long address, const Run& r) { return address < r.first; });
  --run;  // the run holding start
  long end = std::min(run->last, limit);
  for (++run; run != runs.end(); ++run) {
    if (run->first - end - 1 > maxHole || run->first > limit) break;
    end = std::min(run->last, limit);
  }
  return end;
}

}  // namespace

// A request is best extended as far as it may go, so each distinct start has one candidate,
// [s, E(s)]. Taken in order of start, a chain of candidates covers every span exactly when each
// step from s to s' leaves no span behind: every span starting before s' ends by E(s). The
// fewest candidates is then a shortest path over the starts.
std::vector<Cover> PlanSpans(const std::vector<Span>& spans, long maxRead, long maxHole) {
  if (spans.empty()) return {};
  std::vector<std::size_t> byFirst(spans.size());
  std::iota(byFirst.begin(), byFirst.end(), 0);
  std::stable_sort(byFirst.begin(), byFirst.end(),
                   [&](std::size_t a, std::size_t b) { return spans[a].first < spans[b].first; });
  const std::vector<Run> runs = RunsOf(spans, byFirst);

  std::vector<long> starts;
  for (std::size_t i : byFirst) {
    if (starts.empty() || starts.back() != spans[i].first) starts.push_back(spans[i].first);
  }
  const std::size_t n = starts.size();
  std::vector<long> end(n);
  std::vector<long> reachedBefore(n);  // the last address of any span starting before starts[i]
  long lastSoFar = std::numeric_limits<long>::min();
  std::size_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    end[i] = FurthestEnd(runs, starts[i], maxRead, maxHole);
    while (next < byFirst.size() && spans[byFirst[next]].first < starts[i]) {
      lastSoFar = std::max(lastSoFar, spans[byFirst[next]].Last());
      ++next;
    }
    reachedBefore[i] = lastSoFar;
  }
  long lastOfAll = std::numeric_limits<long>::min();
  for (const Span& span : spans) lastOfAll = std::max(lastOfAll, span.Last());

  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> count(n, kNone);
  std::vector<std::size_t> from(n, kNone);
  count[0] = 1;
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (count[j] == kNone || end[j] < reachedBefore[i]) continue;
      if (count[i] == kNone || count[j] + 1 < count[i]) {
        count[i] = count[j] + 1;
        from[i] = j;
      }
    }
  }
  std::size_t best = kNone;
  for (std::size_t i = 0; i < n; ++i) {
    if (count[i] == kNone || end[i] < lastOfAll) continue;
    if (best == kNone || count[i] < count[best]) best = i;
  }
  if (best == kNone) return {};  // a span wider than max_read

  std::vector<std::size_t> chain;
  for (std::size_t i = best; i != kNone; i = from[i]) chain.push_back(i);
  std::reverse(chain.begin(), chain.end());

  // Each span goes to the first request that holds it whole; each request is then trimmed to
  // what it carries.
  std::vector<Cover> covers(chain.size());
  for (std::size_t i : byFirst) {
    const Span& span = spans[i];
    for (std::size_t k = 0; k < chain.size(); ++k) {
      if (starts[chain[k]] <= span.first && span.Last() <= end[chain[k]]) {
        covers[k].spans.push_back(i);
        break;
      }
    }
  }
  std::vector<Cover> result;
  for (Cover& cover : covers) {
    if (cover.spans.empty()) continue;
    long first = std::numeric_limits<long>::max();
    long last = std::numeric_limits<long>::min();
    for (std::size_t i : cover.spans) {
      first = std::min(first, spans[i].first);
      last = std::max(last, spans[i].Last());
    }
    cover.first = first;
    cover.count = last - first + 1;
    result.push_back(std::move(cover));
  }
  return result;
}

std::vector<PlannedRead> PlanDevice(const Device& device) {
  std::vector<PlannedRead> reads;
  for (Table table : {Table::kCoil, Table::kDiscrete, Table::kInput, Table::kHolding}) {
    std::vector<std::size_t> members;
    std::vector<Span> spans;
    for (std::size_t i = 0; i < device.points.size(); ++i) {
      const Point& point = device.points[i];
      if (point.table != table) continue;
      members.push_back(i);
      spans.push_back({point.address, point.Width()});
    }
    for (const Cover& cover : PlanSpans(spans, device.MaxRead(table), device.maxHole)) {
      PlannedRead read;
      read.table = table;
      read.address = static_cast<std::uint16_t>(cover.first);
      read.count = static_cast<std::uint16_t>(cover.count);
      for (std::size_t span : cover.spans) read.points.push_back(members[span]);
      reads.push_back(std::move(read));
    }
  }
  return reads;
}

std::vector<PlannedRead> SplitRead(const PlannedRead& read, const Device& device) {
  std::vector<PlannedRead> reads;
  for (std::size_t i : read.points) {
    const Point& point = device.points[i];
    reads.push_back({read.table, point.address, static_cast<std::uint16_t>(point.Width()), {i}});
  }
  return reads;
}

std::string PlanText(const Line& line, const Device& device, const PlannedRead& read) {
  std::string text = "PLAN " + line.name + " " + device.name + " " +
                     std::string(TableName(read.table)) + " " + std::to_string(read.address) + " " +
                     std::to_string(read.count);
  for (std::size_t i : read.points) text += " " + device.points[i].name;
  return text;
}

}  // namespace tolvane::poll
