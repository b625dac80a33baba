/*
 * Keeps the latest trapped failure for the line and passes messages on to say_.
 */
#include "poll/LineDesktop.h"

namespace tolvane::poll {

void LineDesktop::ShowFailure(const TrappedFailure& failure) {
  // Stored before the comparison below, so a repeated failure still shows in Latest().
  latest_ = Failure{failure.number, std::string(failure.routine), std::string(failure.description)};
  const std::string said = FailureTitle(failure) + ": " + std::string(failure.description);
  if (said != lastSaid_) {
    lastSaid_ = said;
    say_(said);
  }
}

void LineDesktop::MsgBox(int, std::string_view title, std::string_view text) {
  say_(std::string(title) + ": " + std::string(text));
}

}  // namespace tolvane::poll
