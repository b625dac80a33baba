// The desktop of a console host: every message box becomes one line for the host to print.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/Desktop.h"

namespace tolvane::posix {

// `text` quoted for a console line: " and \ escaped with a backslash.
std::string Quoted(std::string_view text);

class ConsoleDesktop : public Desktop {
 public:
  using LineSink = std::function<void(const std::string& line)>;
  explicit ConsoleDesktop(LineSink sink) : sink_(std::move(sink)) {}

  // MSGBOX <style> "<title>" "<text>"
  void MsgBox(int style, std::string_view title, std::string_view text) override;

 private:
  LineSink sink_;
};

}  // namespace tolvane::posix
