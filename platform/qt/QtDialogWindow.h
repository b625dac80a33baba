// The dialog-window layer on Qt widgets: a top-level window that draws the state of its
// DialogWindow and feeds back what the user does (buttons, Enter, Esc, the close box), each on
// the next turn of Qt's loop, so that a press that closes and destroys the dialog never does so
// from inside the widget it came from.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include "tolvane/platform/DialogWindow.h"

namespace tolvane::qt {

class QtDialogWindow : public DialogWindow {
 public:
  // owner: the window it is centred on and stays in front of; may be null.
  QtDialogWindow(QWidget* owner, int widthTwips, int heightTwips);
  ~QtDialogWindow() override;

  // The window, for the owner's program and the tests; null once its owner has destroyed it.
  QWidget* Widget() const;

 protected:
  void Changed(DialogChange change) override;

 private:
  class Surface;
  int Pixels(int twips) const;
  void AddNewContents();
  void ApplySize();
  void ApplyTopmost();
  void FirstShow();

  QPointer<QWidget> owner_;
  QPointer<Surface> widget_;
  // Outlived by what the window's destruction posts.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::size_t labelsShown_ = 0;
  std::size_t picturesShown_ = 0;
  std::size_t buttonsShown_ = 0;
  bool shownOnce_ = false;
  int appliedLeft_ = 0;
  int appliedTop_ = 0;
};

}  // namespace tolvane::qt
