#include "slave/Slave.h"
#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::slave {

namespace {
constexpr long long kBitsPerCharacter = 11;  // start, 8 data, parity or second stop, stop
}  // namespace

std::chrono::microseconds CharacterTime(std::size_t characters, unsigned baud) {
  if (baud == 0) return std::chrono::microseconds{0};
  return std::chrono::microseconds{static_cast<long long>(characters) * kBitsPerCharacter *
                                   1'000'000 / baud};
}

std::optional<ReplyPlan> FaultSchedule::Plan(std::size_t requestLength,
                                             std::optional<Bytes> reply) {
  ++requests_;
  if (!reply) return std::nullopt;
  if (options_.drop != 0 && requests_ % options_.drop == 0) return std::nullopt;
  ++replies_;
  ReplyPlan plan;
  plan.bytes = std::move(*reply);
  if (options_.corrupt != 0 && replies_ % options_.corrupt == 0 && !plan.bytes.empty()) {
    plan.bytes.back() ^= 0xFF;  // the CRC's high byte
  }
  plan.hold = std::chrono::milliseconds{options_.delayMs};
  if (options_.paceBaud != 0) {
    plan.hold += CharacterTime(requestLength + plan.bytes.size(), options_.paceBaud) +
                 2 * port::FrameGap(options_.paceBaud);
  }
  plan.pieceSize = options_.split;
  return plan;
}

std::vector<ReplyPlan> SlaveEngine::Receive(std::span<const std::uint8_t> bytes) {
  std::vector<ReplyPlan> plans;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  for (;;) {
    const Scan scan = ScanRequest(pending_, id_);
    if (scan.kind == ScanKind::kIncomplete) break;
    if (scan.kind == ScanKind::kDamaged) {
      // Resynchronise: a request may start at the next byte.
      pending_.erase(pending_.begin());
      continue;
    }
    const Bytes request(pending_.begin(), pending_.begin() + static_cast<long>(scan.length));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(scan.length));
    if (request[0] != id_ && request[0] != kBroadcast) continue;
    auto reply = Answer(tables_, id_, request, schedule_.Options().exception);
    if (auto plan = schedule_.Plan(request.size(), std::move(reply)))
      plans.push_back(std::move(*plan));
  }
  return plans;
}

}  // namespace tolvane::slave
