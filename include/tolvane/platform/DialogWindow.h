// A dialog window: fixed size, a caption, no minimise or maximise button, not shown in the task
// bar, centred on its owner when first shown, shown modeless. It holds labels, pictures, buttons
// and etched rules at given positions (all in twips). The window keeps its own state; a desktop
// backend derives from it to draw or record each change (Changed) and to feed in what the user
// does (Click, PressEnter, PressEsc, PressCloseBox).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/platform/Picture.h"

namespace tolvane {

struct TwipRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const TwipRect&) const = default;
};

struct DialogLabel {
  std::string name;
  TwipRect rect;
  std::string text;
};

// Borderless and sized to its picture.
struct DialogPicture {
  std::string name;
  TwipRect rect;
  Picture picture;
};

struct DialogButton {
  std::string name;
  TwipRect rect;
  std::string caption;
  bool isDefault = false;  // Enter presses it
  bool isCancel = false;   // Esc presses it
};

// An etched rule: a grey line with a white line of width 2 on or just under it, both horizontal
// and ending at `right`.
struct EtchedRule {
  int greyTop = 0;
  int greyLeft = 0;
  int whiteTop = 0;
  int whiteLeft = 0;
  int right = 0;
  bool operator==(const EtchedRule&) const = default;
};

// The z-order argument and the flags of SetWindowPos.
enum class WindowOrder { Top, Bottom, Topmost, NoTopmost };
inline constexpr unsigned kWindowNoSize = 0x1;  // keep the size, ignore cx and cy
inline constexpr unsigned kWindowNoMove = 0x2;  // keep the place, ignore x and y

// What changed, for the backend. The window's state already shows the change when it is told.
enum class DialogChange { Caption, Icon, Contents, Label, WindowPos, Loaded, Shown, Closed };

class DialogWindow {
 public:
  DialogWindow(int widthTwips, int heightTwips) : width_(widthTwips), height_(heightTwips) {}
  // Destroys the window; a window destroyed without Close tells nothing.
  virtual ~DialogWindow() = default;
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  // --- Contents, set by the dialog's owner ---
  void Caption(std::string text);
  void Icon(Picture icon);
  void AddLabel(DialogLabel label);
  void AddPicture(std::string name, int left, int top, Picture picture);
  void AddButton(DialogButton button);
  void AddRule(EtchedRule rule);
  // Sets the text of the label called name; an unknown name raises subscript out of range (9).
  void Label(std::string_view name, std::string_view text);
  // Places the window in the z-order; kWindowNoMove and kWindowNoSize keep its place and size.
  void SetWindowPos(WindowOrder insertAfter, int x, int y, int cx, int cy, unsigned flags);
  // The dialog's load steps have all run.
  void Loaded() { Changed(DialogChange::Loaded); }
  // Shows the window modeless: returns at once, the window stays open.
  void Show();
  // Hides the window; it takes no more presses. Closing a closed window does nothing.
  void Close();

  // --- What the user does, fed in by the backend; ignored while the window is not open ---
  // Where clicks go, by button name, and the close box (which closes the window when unset).
  void OnClick(std::function<void(std::string_view button)> handler) {
    onClick_ = std::move(handler);
  }
  void OnCloseBox(std::function<void()> handler) { onCloseBox_ = std::move(handler); }
  // Each returns false when the window is not open or has no such button. The handler may destroy
  // the window; nothing of it is touched after the handler returns.
  bool Click(std::string_view button);
  bool PressEnter();  // clicks the default button
  bool PressEsc();    // clicks the cancel button
  bool PressCloseBox();

  // --- State ---
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Left() const { return left_; }
  int Top() const { return top_; }
  const std::string& Caption() const { return caption_; }
  const Picture& Icon() const { return icon_; }
  const std::vector<DialogLabel>& Labels() const { return labels_; }
  const std::vector<DialogPicture>& Pictures() const { return pictures_; }
  const std::vector<DialogButton>& Buttons() const { return buttons_; }
  const std::vector<EtchedRule>& Rules() const { return rules_; }
  // The text of the label called name, empty when there is none.
  std::string LabelText(std::string_view name) const;
  bool Topmost() const { return topmost_; }
  bool Visible() const { return visible_; }

 protected:
  // A backend draws or records the change here.
  virtual void Changed(DialogChange) {}

 private:
  const DialogButton* FindButton(bool DialogButton::*role) const;

  int width_;
  int height_;
  int left_ = 0;
  int top_ = 0;
  std::string caption_;
  Picture icon_;
  std::vector<DialogLabel> labels_;
  std::vector<DialogPicture> pictures_;
  std::vector<DialogButton> buttons_;
  std::vector<EtchedRule> rules_;
  bool topmost_ = false;
  bool visible_ = false;
  std::function<void(std::string_view)> onClick_;
  std::function<void()> onCloseBox_;
};

}  // namespace tolvane
