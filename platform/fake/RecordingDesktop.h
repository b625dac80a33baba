// A desktop that records every message box instead of showing it, and returns at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Desktop.h"

namespace tolvane::fake {

struct MessageBox {
  int style = 0;
  std::string title;
  std::string text;
  bool operator==(const MessageBox&) const = default;
};

class RecordingDesktop : public Desktop {
 public:
  void MsgBox(int style, std::string_view title, std::string_view text) override {
    boxes.push_back({style, std::string(title), std::string(text)});
  }

  std::vector<MessageBox> boxes;  // in the order shown
};

}  // namespace tolvane::fake
