// The desktop of a line's control. A failure the control trapped (a port that cannot be opened, a
// device that went away) becomes the line's latest failure, and is said ("<number> @ <routine>:
// <description>") once until a different one comes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tolvane/platform/Desktop.h"

namespace tolvane::poll {

class LineDesktop : public Desktop {
 public:
  struct Failure {
    int number = 0;
    std::string routine;
    std::string text;
  };

  explicit LineDesktop(std::function<void(const std::string&)> say) : say_(std::move(say)) {}

  void ShowFailure(const TrappedFailure& failure) override;
  // Any other message box is said as it is.
  void MsgBox(int style, std::string_view title, std::string_view text) override;

  // The failure since the last Clear(), if any.
  const std::optional<Failure>& Latest() const { return latest_; }
  void Clear() { latest_.reset(); }
  // The next failure is said even if it repeats the last one (the line worked in between).
  void Recovered() { lastSaid_.clear(); }

 private:
  std::function<void(const std::string&)> say_;
  std::optional<Failure> latest_;
  std::string lastSaid_;
};

}  // namespace tolvane::poll
