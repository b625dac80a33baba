/*
 * Turns the bytes received on a line into timed replies, with faults added on request. Receive
 * gathers bytes in pending_, cuts off each request that ScanRequest finds and passes it to Serve,
 * which gets the reply from Answer and has the slave's own FaultSchedule drop, corrupt or delay
 * it. arrivals_ runs beside pending_ and must cover the same bytes, so both are shortened together
 * in DropFront.
 */
#include <algorithm>
#include <stdexcept>
#include <string>

#include "slave/Slave.h"
#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::slave {

namespace {
constexpr long long kBitsPerCharacter = 11;  // start, 8 data, parity or second stop, stop
}  // namespace

// Rounds down to whole microseconds: 8 characters at 9600 baud are 88 bits, or 9166 microseconds.
// A baud of 0 gives no time instead of a division by zero.
std::chrono::microseconds CharacterTime(std::size_t characters, unsigned baud) {
  if (baud == 0) return std::chrono::microseconds{0};
  return std::chrono::microseconds{static_cast<long long>(characters) * kBitsPerCharacter *
                                   1'000'000 / baud};
}

std::chrono::microseconds PacedReplyTime(std::size_t requestLength, std::size_t replyLength,
                                         unsigned baud) {
  return CharacterTime(requestLength + replyLength, baud) + port::FrameGap(baud);
}

std::optional<ReplyPlan> FaultSchedule::Plan(std::size_t requestLength, std::optional<Bytes> reply,
                                             TimePoint firstByte, TimePoint lastByte) {
  // Requests without a reply count here too, while replies_ counts only the replies planned. With
  // drop 3 and corrupt 2, and an answer to every request, request 3 is dropped and requests 2 and
  // 5 get corrupted replies.
  ++requests_;
  if (!reply) return std::nullopt;
  if (options_.drop != 0 && requests_ % options_.drop == 0) return std::nullopt;
  ++replies_;
  ReplyPlan plan;
  plan.bytes = std::move(*reply);
  if (options_.corrupt != 0 && replies_ % options_.corrupt == 0 && !plan.bytes.empty()) {
    plan.bytes.back() ^= 0xFF;  // the CRC's high byte
  }
  TimePoint from = lastByte;
  if (options_.paceBaud != 0) {
    // The paced time runs from the request's first byte; taking the later of the two keeps it from
    // falling before the last byte arrived.
    from = std::max(
        from, firstByte + PacedReplyTime(requestLength, plan.bytes.size(), options_.paceBaud));
  }
  plan.due = from + std::chrono::milliseconds{options_.delayMs};
  plan.pieceSize = options_.split;
  plan.lineError = options_.lineError != 0 && replies_ % options_.lineError == 0;
  return plan;
}

void SlaveEngine::DropFront(std::size_t count) {
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(count));
  // Each entry holds a count of bytes and their arrival time. With entries of 5 and 8 bytes,
  // dropping 7 removes the first and leaves 6 in the second, so the front entry still dates the
  // first pending byte.
  while (count > 0 && !arrivals_.empty()) {
    auto& [left, when] = arrivals_.front();
    const std::size_t taken = std::min(left, count);
    left -= taken;
    count -= taken;
    if (left == 0) arrivals_.pop_front();
  }
}

SlaveEngine::SlaveEngine(Addresses ids, FaultOptions faults) : ids_(std::move(ids)) {
  // slaves_ follows the order of ids_, so an index from IndexOf fits both.
  slaves_.reserve(ids_.Size());
  for (std::size_t i = 0; i < ids_.Size(); ++i)
    slaves_.push_back({DataTables{}, FaultSchedule(faults)});
}

DataTables& SlaveEngine::Tables(std::uint8_t address) {
  const auto at = ids_.IndexOf(address);
  if (!at) throw std::out_of_range("slave " + std::to_string(address) + " is not served");
  return slaves_[*at].tables;
}

std::optional<ReplyPlan> SlaveEngine::Serve(std::uint8_t address, Served& slave,
                                            const Bytes& request, TimePoint firstByte,
                                            TimePoint lastByte) {
  if (liveSince_) {
    slave.tables.Live(LiveMoment{address, lastByte - *liveSince_});
  }
  // The answer is worked out before the faults are applied, so dropping a reply does not keep its
  // request from the tables.
  auto reply = Answer(slave.tables, address, request, slave.schedule.Options().exception);
  return slave.schedule.Plan(request.size(), std::move(reply), firstByte, lastByte);
}

std::vector<ReplyPlan> SlaveEngine::Receive(std::span<const std::uint8_t> bytes,
                                            TimePoint arrived) {
  std::vector<ReplyPlan> plans;
  if (bytes.empty()) return plans;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  arrivals_.emplace_back(bytes.size(), arrived);
  for (;;) {
    const Scan scan = ScanRequest(pending_, ids_);
    if (scan.kind == ScanKind::kIncomplete) break;
    if (scan.kind == ScanKind::kDamaged) {
      // Resynchronise: a request may start at the next byte.
      DropFront(1);
      continue;
    }
    const Bytes request(pending_.begin(), pending_.begin() + static_cast<long>(scan.length));
    // Read before DropFront, which may remove this entry.
    const TimePoint firstByte = arrivals_.front().second;
    DropFront(scan.length);
    if (request[0] == kBroadcast) {
      // Every slave on the line carries a broadcast out, and none answers it.
      for (std::size_t i = 0; i < slaves_.size(); ++i) {
        Serve(ids_.List()[i], slaves_[i], request, firstByte, arrived);
      }
      continue;
    }
    const auto at = ids_.IndexOf(request[0]);
    if (!at) continue;
    if (auto plan = Serve(request[0], slaves_[*at], request, firstByte, arrived))
      plans.push_back(std::move(*plan));
  }
  return plans;
}

}  // namespace tolvane::slave
