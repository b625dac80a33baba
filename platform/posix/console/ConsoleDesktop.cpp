/*
 * Reports message boxes and dialog events as text lines to a sink, and can draw a shown dialog in
 * characters. Desktop and windows meet in one Shared record: windows list themselves there and
 * print through it, and PressDialog searches that list for the window to press. A window reports
 * through Changed, where being shown also moves it to the back of the list.
 */
#include "tolvane/platform/posix/ConsoleDesktop.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/posix/console/DialogDrawing.h"

namespace tolvane::posix {

std::string Quoted(std::string_view text) {
  // One message, one line: a control character (a newline in a device path, say) is written as
  // an escape so that it can neither split the line nor reach the terminal.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, UTF-8 bytes would compare below 0x20; as unsigned they pass through
    // unescaped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Always two digits: byte 0x1B becomes \x1B, byte 0x07 becomes \x07.
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + '"';
}

// What the desktop and its windows share, so that a window outliving its desktop stays safe: it
// then prints nothing.
struct ConsoleDesktop::Shared {
  LineSink sink;
  bool draw = false;
  bool desktopAlive = true;
  // Not owned: each pointer stays valid because a window takes itself out when destroyed.
  std::vector<DialogWindow*> windows;  // live windows, the one shown last at the back

  void Print(const std::string& line) {
    if (desktopAlive && sink) sink(line);
  }
};

class ConsoleDesktop::Window : public DialogWindow {
 public:
  Window(std::shared_ptr<Shared> shared, int widthTwips, int heightTwips)
      : DialogWindow(widthTwips, heightTwips), shared_(std::move(shared)) {
    shared_->windows.push_back(this);
  }
  ~Window() override { std::erase(shared_->windows, this); }

 protected:
  void Changed(DialogChange change) override {
    switch (change) {
      case DialogChange::Loaded:
        shared_->Print(
            "DIALOG LOAD caption=" + Quoted(Caption()) + " title=" + Quoted(LabelText("lblTitle")) +
            " version=" + Quoted(LabelText("lblVersion")) + " topmost=" + (Topmost() ? "1" : "0"));
        break;
      case DialogChange::Shown:
        // Taken out before it is added again, so a window shown twice is listed once, now at the
        // back.
        std::erase(shared_->windows, this);
        shared_->windows.push_back(this);
        shared_->Print("DIALOG SHOW");
        if (shared_->draw) {
          for (const std::string& line : DrawDialog(*this)) shared_->Print(line);
        }
        break;
      case DialogChange::Closed:
        shared_->Print("DIALOG CLOSED");
        break;
      default:
        break;
    }
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// Drawing depends on standard output being a terminal, wherever the sink writes.
ConsoleDesktop::ConsoleDesktop(LineSink sink)
    : ConsoleDesktop(std::move(sink), isatty(STDOUT_FILENO) == 1) {}

ConsoleDesktop::ConsoleDesktop(LineSink sink, bool drawDialogs)
    : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
  shared_->draw = drawDialogs;
}

ConsoleDesktop::~ConsoleDesktop() {
  // The windows belong to whoever created them and keep Shared alive; the flag alone silences
  // them.
  shared_->desktopAlive = false;
}

void ConsoleDesktop::MsgBox(int style, std::string_view title, std::string_view text) {
  shared_->Print("MSGBOX " + std::to_string(style) + " " + Quoted(title) + " " + Quoted(text));
}

std::unique_ptr<DialogWindow> ConsoleDesktop::CreateDialogWindow(int widthTwips, int heightTwips) {
  return std::make_unique<Window>(shared_, widthTwips, heightTwips);
}

bool ConsoleDesktop::PressDialog(std::string_view button) {
  // Checked before the search, so an unknown name throws even when no dialog is open.
  if (button != "ok" && button != "enter" && button != "esc" && button != "close") {
    throw std::invalid_argument("unknown dialog button \"" + std::string(button) +
                                "\" (ok, enter, esc or close)");
  }
  // Searched from the back: with A, B and a hidden C listed in that order, B is pressed. False if
  // none is visible.
  auto open = std::find_if(shared_->windows.rbegin(), shared_->windows.rend(),
                           [](const DialogWindow* window) { return window->Visible(); });
  if (open == shared_->windows.rend()) return false;
  // Held by reference rather than through the iterator, since a window shown during the press
  // reorders the list.
  DialogWindow& window = **open;
  if (button == "ok") return window.PressEnter();
  if (button == "enter") return window.PressEnter();
  if (button == "esc") return window.PressEsc();
  return window.PressCloseBox();
}

}  // namespace tolvane::posix
