// The Qt desktop's windows as the X server holds them: the About box (size for the screen's DPI,
// centred on its owner, states and hints, one window however often it is asked for, its picture)
// and the message box of a trapped failure (title, text, icon).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "about/AboutIcon.h"
#include "about/frmAbout.h"
#include "support/AboutBox.h"
#include "support/XWindows.h"
#include "tolvane/host/LineSite.h"
#include "tolvane/platform/qt/QtDesktop.h"
#include "tolvane/platform/qt/QtLoop.h"

namespace tolvane::testing {
namespace {

// The X server's resolution, as the test's main started it.
int ServerDpi() {
  const char* dpi = std::getenv("TOLVANE_TEST_DPI");
  return dpi ? std::atoi(dpi) : 96;
}

int DevicePixels(int twips) {
  return static_cast<int>(std::lround(twips * ServerDpi() / 1440.0));
}

bool Has(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

class QtDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner.setWindowTitle("owner");
    owner.setGeometry(80, 60, 600, 420);  // on the screen at 144 dpi too
    // Darker than a dialog, so that the screenshots show where the dialog ends; on a child, so
    // that the owner's dialogs do not take it on.
    auto* backdrop = new QWidget(&owner);
    backdrop->setStyleSheet("background-color: #4a6278;");
    backdrop->setGeometry(owner.rect());
    owner.show();
    ASSERT_TRUE(WaitUntilPainted(owner));
  }
  void TearDown() override { EXPECT_TRUE(CloseAboutBox()); }

  // Opens the About box and waits for its window; returns its id.
  WindowId OpenAbout(qt::QtDesktop& desktop) {
    about::frmAbout::Obtain(desktop).Show();
    std::vector<WindowId> windows;
    EXPECT_TRUE(ProcessUntil([&] {
      windows = ViewableWindowsNamed(kAboutCaption);
      return !windows.empty();
    }));
    EXPECT_TRUE(AboutWidget() && WaitUntilPainted(*AboutWidget()));
    return windows.empty() ? 0 : windows.front();
  }

  QWidget owner;
};

TEST_F(QtDesktopTest, AboutWindowHasItsSizePlaceAndStates) {
  qt::QtDesktop desktop(&owner);
  const WindowId about = OpenAbout(desktop);
  ASSERT_NE(about, 0u);
  const XGeometry window = WindowGeometry(about);
  const XGeometry around = WindowGeometry(owner.winId());
  SaveScreenshot(GrabScreen(around.Rect().united(window.Rect())),
                 "about-window-" + std::to_string(ServerDpi()) + "dpi");

  // Its twips at the screen's DPI, centred on the owner (no window manager moves it).
  EXPECT_EQ(window.width, DevicePixels(about::kDialogWidth));
  EXPECT_EQ(window.height, DevicePixels(about::kDialogHeight));
  EXPECT_NEAR(window.left, around.left + (around.width - window.width) / 2, 1);
  EXPECT_NEAR(window.top, around.top + (around.height - window.height) / 2, 1);
  // Fixed: the least and the most size the window manager is told are that size.
  const std::string hints = WindowPropertyText(about, "WM_NORMAL_HINTS");
  const std::string size = std::to_string(window.width) + " by " + std::to_string(window.height);
  EXPECT_NE(hints.find("program specified minimum size: " + size), std::string::npos) << hints;
  EXPECT_NE(hints.find("program specified maximum size: " + size), std::string::npos) << hints;

  // Topmost (the load steps ask for it), out of the task bar, in front of its owner.
  const auto states = WindowPropertyList(about, "_NET_WM_STATE");
  EXPECT_TRUE(Has(states, "_NET_WM_STATE_ABOVE")) << WindowProperty(about, "_NET_WM_STATE");
  EXPECT_TRUE(Has(states, "_NET_WM_STATE_SKIP_TASKBAR")) << WindowProperty(about, "_NET_WM_STATE");
  EXPECT_EQ(std::stoul(WindowProperty(about, "WM_TRANSIENT_FOR"), nullptr, 16), owner.winId());
  EXPECT_EQ(WindowPropertyList(about, "_NET_WM_WINDOW_TYPE").front(), "_NET_WM_WINDOW_TYPE_DIALOG");

  // Motif hints: flags, functions, decorations. Neither may offer minimise or maximise.
  const auto motif = WindowPropertyList(about, "_MOTIF_WM_HINTS");
  ASSERT_GE(motif.size(), 3u) << WindowProperty(about, "_MOTIF_WM_HINTS");
  const unsigned long flags = std::stoul(motif[0], nullptr, 16);
  const unsigned long functions = std::stoul(motif[1], nullptr, 16);
  const unsigned long decorations = std::stoul(motif[2], nullptr, 16);
  ASSERT_EQ(flags & 0x3, 0x3u);
  EXPECT_EQ(functions & (0x1 | 0x8 | 0x10), 0u);     // all, minimise, maximise
  EXPECT_EQ(functions & 0x20, 0x20u);                // close
  EXPECT_EQ(decorations & (0x1 | 0x20 | 0x40), 0u);  // all, minimise, maximise
}

TEST_F(QtDesktopTest, AboutOpensOneWindowHoweverOftenAskedAndShowsTheIconPicture) {
  qt::QtDesktop desktop(&owner);
  const WindowId about = OpenAbout(desktop);
  ASSERT_NE(about, 0u);
  about::frmAbout::Obtain(desktop).Show();  // what About does while it is open
  ASSERT_TRUE(ProcessUntil([] { return true; }));
  EXPECT_EQ(ViewableWindowsNamed(kAboutCaption), std::vector<WindowId>{about});

  // The picture's area on the screen holds the icon's own pixels.
  const XGeometry window = WindowGeometry(about);
  const Picture& icon = about::AboutIcon();
  const QImage shown = GrabScreen(QRect(window.left + DevicePixels(480),
                                        window.top + DevicePixels(1920), icon.width, icon.height));
  SaveScreenshot(GrabScreen(window.Rect()), "about-picture");
  int differing = 0;
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      if ((shown.pixel(x, y) & 0xFFFFFF) != icon.At(x, y)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);

  // Esc closes it, as the OK button and the close box do.
  EXPECT_TRUE(CloseAboutBox());
  EXPECT_TRUE(ProcessUntil([&] { return ViewableWindowsNamed(kAboutCaption).empty(); }));
}

TEST_F(QtDesktopTest, AboutEndsWithTheOwnerWindowAndOpensAgainOnAnother) {
  auto gone = std::make_unique<QWidget>();
  gone->setGeometry(120, 100, 500, 400);
  gone->show();
  ASSERT_TRUE(WaitUntilPainted(*gone));
  qt::QtDesktop first(gone.get());
  ASSERT_NE(OpenAbout(first), 0u);
  gone.reset();  // takes the About window with it
  ASSERT_TRUE(ProcessUntil([] { return about::frmAbout::Current() == nullptr; }));

  qt::QtDesktop second(&owner);
  EXPECT_NE(OpenAbout(second), 0u);
  EXPECT_EQ(ViewableWindowsNamed(kAboutCaption).size(), 1u);
}

TEST_F(QtDesktopTest, TrappedFailureShowsAWarningBoxTitledNumberAtRoutine) {
  qt::QtLoop loop;
  qt::QtDesktop desktop(&owner);
  host::LineSite site(loop, posix::PortMap(1, "/nonexistent/tty"), desktop, nullptr);

  bool checked = false;
  // Runs inside the box's own loop: checks the box, then closes it as OK would.
  QTimer::singleShot(0, [&] {
    QMessageBox* box = nullptr;
    const bool shown = ProcessUntil([&] {
      box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      return box && WindowGeometry(box->winId()).viewable;
    });
    if (!shown) {
      ADD_FAILURE() << "no message box";
      if (box) box->accept();
      return;
    }
    const WindowId window = box->winId();
    EXPECT_TRUE(WaitUntilPainted(*box));
    const XGeometry g = WindowGeometry(window);
    SaveScreenshot(GrabScreen(g.Rect()), "message-box");
    EXPECT_EQ(WindowProperty(window, "_NET_WM_NAME"), "8010 @ OpenPort");
    EXPECT_EQ(std::stoul(WindowProperty(window, "WM_TRANSIENT_FOR"), nullptr, 16), owner.winId());
    EXPECT_EQ(box->text().toStdString().rfind("Device not available: /nonexistent/tty", 0), 0u)
        << box->text().toStdString();
    // The warning icon, and the screen shows it as Qt draws it.
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    auto* iconLabel = box->findChild<QLabel*>("qt_msgboxex_icon_label");
    ASSERT_NE(iconLabel, nullptr);
    QStyle* style = box->style();
    const int side = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
    EXPECT_EQ(iconLabel->pixmap().toImage(),
              style->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, box)
                  .pixmap(QSize(side, side), box->devicePixelRatio())
                  .toImage());
    const QRect area(iconLabel->mapToGlobal(QPoint(0, 0)) * g.width / box->width(),
                     iconLabel->size() * g.width / box->width());
    EXPECT_EQ(GrabScreen(area), iconLabel->grab().toImage().convertToFormat(QImage::Format_RGB32));
    checked = true;
    box->accept();
  });
  site.Control().OpenPort();  // returns once the box is closed
  EXPECT_TRUE(checked);
  EXPECT_FALSE(site.Control().CommStatus() == kStatusWaiting);
}

}  // namespace
}  // namespace tolvane::testing
