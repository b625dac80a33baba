/*
 * Plays the slaves' side of a scripted line on fake time. Run moves the clock in steps and calls
 * Answer after each; Answer takes the writes not seen yet, records them and schedules replies,
 * which the loop delivers once replyDelay has passed.
 */
#include "support/FakeBus.h"

namespace tolvane::testing {

void FakeBus::Run(std::chrono::milliseconds span, std::chrono::milliseconds step) {
  const auto end = loop_.Now() + span;
  loop_.RunPending();
  Answer();
  while (loop_.Now() < end) {
    // The last step is cut to land on `end`: 10 ms in steps of 3 advances 3, 3, 3 and 1.
    loop_.Advance(std::min<std::chrono::nanoseconds>(step, end - loop_.Now()));
    Answer();
  }
}

void FakeBus::Answer() {
  for (; seen_ < line_.writes.size(); ++seen_) {
    const ByteBuffer& bytes = line_.writes[seen_];
    const auto at =
        std::chrono::duration_cast<std::chrono::milliseconds>(loop_.Now().time_since_epoch());
    // Recorded before the checks below, so unanswered requests are listed too.
    requests.push_back({at, bytes});
    if (bytes.size() < 4) continue;
    const auto found = slaves_.find(bytes[0]);
    if (found == slaves_.end() || found->second.silent) continue;
    Slave& slave = found->second;
    std::optional<slave::Bytes> reply;
    const Request& request = requests.back();
    const bool read = request.Function() >= 1 && request.Function() <= 4;
    bool refused = false;
    if (read) {
      for (std::uint16_t missing : slave.missing) {
        // The sum is an int, so a span ending at 65535 does not wrap.
        if (missing >= request.Address() && missing < request.Address() + request.Count()) {
          refused = true;
        }
      }
    }
    if (refused) {
      reply = slave::ExceptionReply(bytes[0], bytes[1], slave::kIllegalDataAddress);
    } else {
      reply = slave::Answer(slave.tables, bytes[0], bytes, slave.forced);
    }
    if (!reply) continue;
    loop_.At(loop_.Now() + replyDelay,
             [this, reply = ByteBuffer(reply->begin(), reply->end())] { line_.Deliver(reply); });
  }
}

}  // namespace tolvane::testing
