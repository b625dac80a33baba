/*
 * Turns a message box into text and hands it to the sink before returning.
 */
#include "platform/posix/ConsoleDesktop.h"

namespace tolvane::posix {

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // The backslash is escaped too, so a\b becomes "a\\b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

void ConsoleDesktop::MsgBox(int style, std::string_view title, std::string_view text) {
  sink_("MSGBOX " + std::to_string(style) + " " + Quoted(title) + " " + Quoted(text));
}

}  // namespace tolvane::posix
