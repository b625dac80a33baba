#include "about/frmAbout.h"

#include <string>

#include "about/AboutIcon.h"
#include "tolvane/Version.h"

namespace tolvane::about {
namespace {

// One dialog object per user-interface thread.
thread_local std::unique_ptr<frmAbout> tDialog;

const char* const kDescription =
    "该Modbus控件，让您简易地地以Modbus Master的身份读写从站(Slave)的Modbus寄存器(OCX of Modbus "
    "RTU "
    "Master)。";

}  // namespace

frmAbout* frmAbout::Current() {
  return tDialog.get();
}

frmAbout& frmAbout::Obtain(Desktop& desktop) {
  if (!tDialog) tDialog.reset(new frmAbout(desktop));
  return *tDialog;
}

// The dialog's contents as laid out at design time; the load steps fill in the texts.
frmAbout::frmAbout(Desktop& desktop)
    : window_(desktop.CreateDialogWindow(kDialogWidth, kDialogHeight)) {
  window_->Icon(AboutIcon());
  window_->AddLabel({"lblTitle", {480, 240, 4005, 240}, ""});
  window_->AddLabel({"lblVersion", {480, 480, 4005, 345}, ""});
  window_->AddLabel({"lblDescription", {480, 840, 4125, 645}, kDescription});
  window_->AddPicture("picIcon", 480, 1920, AboutIcon());
  window_->AddButton({"cmdOK", {3480, 3960, 1260, 360}, "确定", true, true});
  window_->AddRule({2760, 240, 2760, 240, 4800});
  window_->AddRule({3645, 210, 3660, 225, 4800});
  window_->OnClick([this](std::string_view button) {
    if (button == "cmdOK") cmdOK_Click();
  });
  window_->OnCloseBox([this] { cmdOK_Click(); });
  Form_Load();
}

frmAbout::~frmAbout() = default;

void frmAbout::Form_Load() {
  window_->Caption(std::string("关于(About:) ") + kComponentTitle);
  window_->Label("lblVersion", "版本(Ver:) " + std::string(kVersion));
  window_->Label("lblTitle", kComponentTitle);
  window_->SetWindowPos(WindowOrder::Topmost, 0, 0, 0, 0, kWindowNoMove | kWindowNoSize);
  window_->Loaded();
}

void frmAbout::Show() {
  window_->Show();
}

void frmAbout::cmdOK_Click() {
  window_->Close();
  tDialog.reset();  // destroys this object: nothing of it may be touched after
}

}  // namespace tolvane::about
