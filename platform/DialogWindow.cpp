/*
 * Keeps a dialog's contents, position and visibility as plain data, and tells of a change through
 * Changed once the data holds it. User input takes the other direction: Enter and Esc find the
 * button with the matching role and go through Click, which passes the button's name to the click
 * handler. A hidden window takes no input, so Show must come first.
 */
#include "tolvane/platform/DialogWindow.h"

#include <algorithm>
#include <utility>

#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane {

void DialogWindow::Caption(std::string text) {
  caption_ = std::move(text);
  Changed(DialogChange::Caption);
}

void DialogWindow::Icon(Picture icon) {
  icon_ = std::move(icon);
  Changed(DialogChange::Icon);
}

void DialogWindow::AddLabel(DialogLabel label) {
  labels_.push_back(std::move(label));
  Changed(DialogChange::Contents);
}

void DialogWindow::AddPicture(std::string name, int left, int top, Picture picture) {
  // Measured before the next line moves the picture away.
  TwipRect rect{left, top, picture.WidthTwips(), picture.HeightTwips()};
  pictures_.push_back({std::move(name), rect, std::move(picture)});
  Changed(DialogChange::Contents);
}

void DialogWindow::AddButton(DialogButton button) {
  buttons_.push_back(std::move(button));
  Changed(DialogChange::Contents);
}

void DialogWindow::AddRule(EtchedRule rule) {
  rules_.push_back(rule);
  Changed(DialogChange::Contents);
}

void DialogWindow::Label(std::string_view name, std::string_view text) {
  auto found = std::find_if(labels_.begin(), labels_.end(),
                            [&](const DialogLabel& label) { return label.name == name; });
  // An unknown name raises here, while LabelText answers it with an empty string.
  if (found == labels_.end()) RaiseSubscriptOutOfRange();
  found->text = std::string(text);
  Changed(DialogChange::Label);
}

std::string DialogWindow::LabelText(std::string_view name) const {
  for (const DialogLabel& label : labels_) {
    if (label.name == name) return label.text;
  }
  return {};
}

void DialogWindow::SetWindowPos(WindowOrder insertAfter, int x, int y, int cx, int cy,
                                unsigned flags) {
  // Any other order leaves topmost_ as it was.
  if (insertAfter == WindowOrder::Topmost) topmost_ = true;
  if (insertAfter == WindowOrder::NoTopmost) topmost_ = false;
  // With kWindowNoMove set, x and y are ignored and the old position stays; kWindowNoSize does the
  // same for cx and cy.
  if (!(flags & kWindowNoMove)) {
    left_ = x;
    top_ = y;
  }
  if (!(flags & kWindowNoSize)) {
    width_ = cx;
    height_ = cy;
  }
  Changed(DialogChange::WindowPos);
}

void DialogWindow::Show() {
  visible_ = true;
  Changed(DialogChange::Shown);
}

void DialogWindow::Close() {
  // A second Close returns here, so Closed is told once per showing.
  if (!visible_) return;
  visible_ = false;
  Changed(DialogChange::Closed);
}

// The first button added with the role wins. The result points into buttons_, so adding a button
// may invalidate it.
const DialogButton* DialogWindow::FindButton(bool DialogButton::*role) const {
  for (const DialogButton& button : buttons_) {
    if (button.*role) return &button;
  }
  return nullptr;
}

bool DialogWindow::Click(std::string_view button) {
  if (!visible_) return false;
  auto found = std::find_if(buttons_.begin(), buttons_.end(),
                            [&](const DialogButton& b) { return b.name == button; });
  if (found == buttons_.end()) return false;
  // The handler may destroy this window (and with it onClick_ and the name): call copies.
  auto handler = onClick_;
  std::string name = found->name;
  // Without a handler the click still counts as taken.
  if (handler) handler(name);
  return true;
}

bool DialogWindow::PressEnter() {
  const DialogButton* button = FindButton(&DialogButton::isDefault);
  return button && Click(button->name);
}

bool DialogWindow::PressEsc() {
  const DialogButton* button = FindButton(&DialogButton::isCancel);
  return button && Click(button->name);
}

bool DialogWindow::PressCloseBox() {
  if (!visible_) return false;
  // A handler replaces the default closing, so the window stays visible unless the handler closes
  // it. It is copied for the same reason as in Click.
  auto handler = onCloseBox_;
  if (handler) {
    handler();
  } else {
    Close();
  }
  return true;
}

}  // namespace tolvane
