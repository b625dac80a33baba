/*
 * Turns the exchanges of a line into text figures per slave. Add tallies each exchange under its
 * slave address; Lines formats the tallies of one period, sums them into a last line for the whole
 * bus and empties the map, so the next period starts from zero. The time one byte holds the line
 * is worked out once from the line settings, and Line uses it to turn byte counts into load.
 */
#include "capture/BusStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolvane::capture {

namespace {

// Nearest rank: the smallest value that at least `share` of them do not exceed.
double Percentile(std::vector<double>& sorted, double share) {
  // The rank counts from 1: of 10 values, a share of 0.95 gives 9.5, rounded up to rank 10, index
  // 9. The values must be ascending and not empty; Line sorts them and Milliseconds turns the
  // empty case away.
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
  return sorted[rank == 0 ? 0 : rank - 1];
}

std::string Milliseconds(std::vector<double>& sorted, double share) {
  if (sorted.empty()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1fms", Percentile(sorted, share));
  return text;
}

}  // namespace

BusStats::BusStats(const port::LineSettings& settings) {
  const int parity = settings.parity == port::Parity::None ? 0 : 1;
  // The leading 1 is the start bit. With 8 data bits, a parity bit and 1 stop bit a byte takes 11
  // bits, about 1.146 ms at 9600 baud.
  const int bits = 1 + settings.dataBits + parity + settings.stopBits;
  secondsPerByte_ = static_cast<double>(bits) / static_cast<double>(settings.baud);
}

void BusStats::Add(const Exchange& exchange) {
  Counts& counts = slaves_[exchange.slave];
  counts.lineBytes += exchange.lineBytes;
  switch (exchange.outcome) {
    case Outcome::kOk:
    case Outcome::kException:
      ++counts.requests;
      ++counts.replies;
      if (exchange.outcome == Outcome::kException) ++counts.exceptions;
      if (exchange.roundTrip) {
        counts.roundTripsMs.push_back(
            std::chrono::duration<double, std::milli>(*exchange.roundTrip).count());
      }
      break;
    case Outcome::kBadCrc:
      if (exchange.frame.empty()) ++counts.requests;  // a damaged reply, not a lone frame
      ++counts.badCrc;
      break;
    case Outcome::kNoReply:
      ++counts.requests;
      ++counts.noReply;
      break;
    case Outcome::kBroadcast:
      ++counts.requests;
      break;
    // Counts toward the load through the bytes added above, and toward no other figure.
    case Outcome::kReplyToNobody:
      break;
  }
}

std::string BusStats::Line(std::string_view time, std::string_view who, Counts& counts,
                           std::chrono::nanoseconds period) const {
  std::sort(counts.roundTripsMs.begin(), counts.roundTripsMs.end());
  const double seconds = std::chrono::duration<double>(period).count();
  const double load =
      seconds > 0 ? 100.0 * static_cast<double>(counts.lineBytes) * secondsPerByte_ / seconds : 0;
  char text[256];
  std::snprintf(text, sizeof text,
                " stats slave=%.*s requests=%ld replies=%ld no-reply=%ld bad-crc=%ld exceptions=%ld"
                " rtt-p50=%s rtt-p95=%s load=%.1f%%",
                static_cast<int>(who.size()), who.data(), counts.requests, counts.replies,
                counts.noReply, counts.badCrc, counts.exceptions,
                Milliseconds(counts.roundTripsMs, 0.50).c_str(),
                Milliseconds(counts.roundTripsMs, 0.95).c_str(), load);
  return std::string(time) + text;
}

std::vector<std::string> BusStats::Lines(std::string_view time, std::chrono::nanoseconds period,
                                         const std::function<bool(std::uint8_t)>& shown) {
  std::vector<std::string> lines;
  if (slaves_.empty()) return lines;
  Counts all;
  for (auto& [slave, counts] : slaves_) {
    all.requests += counts.requests;
    all.replies += counts.replies;
    all.noReply += counts.noReply;
    all.badCrc += counts.badCrc;
    all.exceptions += counts.exceptions;
    all.lineBytes += counts.lineBytes;
    // The round trips themselves are pooled, since a percentile of the bus cannot be had from the
    // percentiles of its slaves.
    all.roundTripsMs.insert(all.roundTripsMs.end(), counts.roundTripsMs.begin(),
                            counts.roundTripsMs.end());
    if (!shown || shown(slave)) lines.push_back(Line(time, std::to_string(slave), counts, period));
  }
  lines.push_back(Line(time, "all", all, period));
  slaves_.clear();
  return lines;
}

}  // namespace tolvane::capture
