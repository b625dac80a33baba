/*
 * Cuts a byte stream that arrives in pieces of any size into lines, with pending_ and skipping_
 * carrying an unfinished line from one Feed to the next.
 */
#include "poll/CommandLines.h"

#include "poll/WriteCommand.h"

namespace tolvane::poll {

void CommandLines::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, newline);
    if (!skipping_) {
      // Checked before the append, so pending_ itself stays within the limit.
      if (pending_.size() + piece.size() > kMaxCommandLength + 1) {  // + 1: a CR
        pending_.clear();
        skipping_ = true;
        tooLong_();
      } else {
        pending_.append(piece);
      }
    }
    if (newline == std::string_view::npos) return;
    Complete();
    bytes.remove_prefix(newline + 1);
  }
}

void CommandLines::End() {
  Complete();
}

void CommandLines::Complete() {
  if (skipping_) {
    skipping_ = false;
    pending_.clear();
    return;
  }
  // pending_ is emptied before line_ runs, ready for the next line.
  std::string line = std::move(pending_);
  pending_.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  line_(line);
}

}  // namespace tolvane::poll
