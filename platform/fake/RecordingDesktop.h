// A desktop that records every message box instead of showing it, and returns at once. Its
// dialog windows record every change, with what the window showed right after it.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/platform/Desktop.h"

namespace tolvane::fake {

struct MessageBox {
  int style = 0;
  std::string title;
  std::string text;
  bool operator==(const MessageBox&) const = default;
};

// One change of a dialog window and the window's state right after it.
struct DialogRecord {
  int window = 0;  // 1 for the first window this desktop created, and so on
  DialogChange change = DialogChange::Contents;
  std::string caption;
  std::string title;    // the text of label lblTitle
  std::string version;  // the text of label lblVersion
  bool topmost = false;
  bool visible = false;
  TwipRect frame;  // left, top, width, height
};

class RecordingDesktop : public Desktop {
  struct Dialogs {
    std::vector<DialogRecord> records;
    std::vector<DialogWindow*> live;
    int created = 0;
  };

  class Window : public DialogWindow {
   public:
    Window(std::shared_ptr<Dialogs> dialogs, int width, int height)
        : DialogWindow(width, height), dialogs_(std::move(dialogs)), number_(++dialogs_->created) {
      dialogs_->live.push_back(this);
    }
    ~Window() override { std::erase(dialogs_->live, this); }

   protected:
    void Changed(DialogChange change) override {
      dialogs_->records.push_back({number_,
                                   change,
                                   Caption(),
                                   LabelText("lblTitle"),
                                   LabelText("lblVersion"),
                                   Topmost(),
                                   Visible(),
                                   {Left(), Top(), Width(), Height()}});
    }

   private:
    std::shared_ptr<Dialogs> dialogs_;  // outlives the desktop if the window does
    int number_;
  };

 public:
  void MsgBox(int style, std::string_view title, std::string_view text) override {
    boxes.push_back({style, std::string(title), std::string(text)});
  }

  std::unique_ptr<DialogWindow> CreateDialogWindow(int widthTwips, int heightTwips) override {
    return std::make_unique<Window>(dialogs_, widthTwips, heightTwips);
  }

  // Every change of every dialog window, in order.
  const std::vector<DialogRecord>& DialogRecords() const { return dialogs_->records; }
  // The windows not yet destroyed, oldest first.
  const std::vector<DialogWindow*>& LiveDialogs() const { return dialogs_->live; }
  int DialogsCreated() const { return dialogs_->created; }

  std::vector<MessageBox> boxes;  // in the order shown

 private:
  std::shared_ptr<Dialogs> dialogs_ = std::make_shared<Dialogs>();
};

}  // namespace tolvane::fake
