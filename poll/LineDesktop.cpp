#include "poll/LineDesktop.h"

#include <charconv>

namespace tolvane::poll {

void LineDesktop::MsgBox(int, std::string_view title, std::string_view text) {
  Failure failure;
  const std::size_t at = title.find(" @ ");
  const std::string_view number = title.substr(0, at);
  std::from_chars(number.data(), number.data() + number.size(), failure.number);
  if (at != std::string_view::npos) failure.routine = std::string(title.substr(at + 3));
  failure.text = std::string(text);
  const std::string said = std::string(title) + ": " + failure.text;
  if (said != lastSaid_) {
    lastSaid_ = said;
    say_(said);
  }
  latest_ = std::move(failure);
}

}  // namespace tolvane::poll
