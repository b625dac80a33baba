// The panel example against `tolvane slave`: it polls the slave's registers and coil, writes what
// the user types into the table and toggles the coil, all by the control's signals; it survives a
// slave that goes away, shows a tcp:// connection being made, and fits a small screen at 144 dpi.
// Its screenshot is the one in the README (docs/panel.png).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "examples/qt-panel/Panel.h"
#include "support/Loopback.h"
#include "support/Simulator.h"
#include "support/XServer.h"
#include "support/XWindows.h"
#include "tolvane/qt/ModbusObject.h"

namespace tolvane::testing {
namespace {

// Closes each message box as a user would, once it is up, and counts them.
class BoxCloser {
 public:
  BoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      ++boxes_;
      titles_.push_back(box->windowTitle().toStdString());
      box->accept();
    });
    timer_.start(10);
  }
  int Boxes() const { return boxes_; }
  const std::vector<std::string>& Titles() const { return titles_; }

 private:
  QTimer timer_;
  int boxes_ = 0;
  std::vector<std::string> titles_;
};

// The panel shown on the simulator's pty, once its first poll has come back.
class PanelOnASlave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(slave.Spec().empty());
    shown = std::make_unique<panel::Panel>(QString::fromStdString(slave.Spec()));
    shown->move(40, 40);
    shown->show();
    ASSERT_TRUE(ProcessUntil([&] { return shown->Polls() >= 1; }));
  }

  Simulator slave;
  std::unique_ptr<panel::Panel> shown;
};

TEST_F(PanelOnASlave, ShowsLiveValuesWritesEditsAndTogglesTheCoil) {
  panel::Panel& window = *shown;
  QTableWidget& table = window.Registers();
  ASSERT_EQ(table.rowCount(), 10);

  // Typed by the user: written, then read back by the polls that follow.
  const std::vector<std::pair<int, QString>> typed = {
      {0, "1200"}, {1, "-5"}, {2, "4096"}, {3, "230"}, {4, "17"}};
  for (const auto& [row, text] : typed) table.item(row, 1)->setText(text);
  window.findChild<QCheckBox*>()->click();
  const int after = window.Polls();
  ASSERT_TRUE(ProcessUntil([&] { return window.Polls() >= after + 2; }));
  for (const auto& [row, text] : typed) EXPECT_EQ(table.item(row, 1)->text(), text) << row;
  EXPECT_EQ(table.item(5, 1)->text(), "0");
  EXPECT_TRUE(window.findChild<QCheckBox*>()->isChecked());

  ASSERT_TRUE(WaitUntilPainted(window));
  SaveScreenshot(GrabScreen(WindowGeometry(window.winId()).Rect()), "panel");
}

// The slave goes while the panel polls: the line event stops the polling once and the status bar
// says why; at most one box (a request that was on its way), and the window closes as usual.
TEST_F(PanelOnASlave, SurvivesASlaveThatGoesAway) {
  panel::Panel& window = *shown;
  const BoxCloser closer;

  slave.Kill();
  ASSERT_TRUE(ProcessUntil([&] { return window.Status().startsWith("lost"); }));
  EXPECT_EQ(window.Status().toStdString(),
            "lost: " + slave.Spec() + " has gone away (Open tries again)");
  EXPECT_FALSE(window.Polling());
  // Several poll intervals on: nothing more is sent, so no box comes.
  EXPECT_FALSE(ProcessUntil([&] { return closer.Boxes() > 1; }, std::chrono::milliseconds(1500)));
  EXPECT_LE(closer.Boxes(), 1);
  for (const std::string& title : closer.Titles()) EXPECT_EQ(title, "8010 @ SendQuery");
  ASSERT_TRUE(WaitUntilPainted(window));
  SaveScreenshot(GrabScreen(WindowGeometry(window.winId()).Rect()), "panel-lost");

  EXPECT_TRUE(window.close());
  EXPECT_FALSE(window.isVisible());
}

// The port field takes any port spec: a serial device server's tcp:// address shows "connecting"
// while its connection is made, then polls as a pty does, or says why it could not be made; a
// spec that does not parse is named in the status bar, the panel left as it was.
TEST(PanelTest, ShowsATcpConnectionBeingMadeThenItsOutcome) {
  Simulator server({"--tcp", "0"});
  ASSERT_FALSE(server.Spec().empty());
  const BoxCloser closer;

  panel::Panel window(QString::fromStdString(server.Spec() + ",connect_timeout=2000"));
  EXPECT_EQ(window.Status().toStdString(),
            "connecting to " + server.Spec());  // OpenPort returned before the connection
  ASSERT_TRUE(ProcessUntil([&] { return window.Polls() >= 1; }));
  EXPECT_TRUE(window.Control()->Port().PortOpen());
  window.Close();
  EXPECT_EQ(window.Status(), "closed");

  LoopbackListener closed;
  const std::string refused = closed.Spec();
  closed.Close();
  window.Device().setText(QString::fromStdString(refused));
  window.Open();
  EXPECT_TRUE(window.Status().startsWith("connecting to ")) << window.Status().toStdString();
  ASSERT_TRUE(ProcessUntil([&] { return window.Status().startsWith("lost"); }));
  EXPECT_EQ(window.Status(), "lost: Connection refused (Open tries again)");
  EXPECT_FALSE(window.Polling());

  window.Device().setText(QString::fromStdString(server.Spec() + ",rs485"));
  window.Open();
  EXPECT_TRUE(window.Status().contains("rs485: applies to devices, not to tcp:// ports"))
      << window.Status().toStdString();
  EXPECT_EQ(closer.Boxes(), 0);
}

// A laptop screen of 800 pixels at 144 dpi (Qt scales by 1.5): the whole window, its status bar
// included, is on the screen. Run at 96 dpi and, as PanelOnASlave.FitsTheScreenAt144Dpi, at 144.
TEST_F(PanelOnASlave, FitsTheScreenWithItsStatusBar) {
  panel::Panel& window = *shown;

  const XGeometry g = WindowGeometry(window.winId());
  EXPECT_LE(g.top + g.height, XServer::kHeight);
  EXPECT_LE(g.left + g.width, XServer::kWidth);
  const QStatusBar* bar = window.statusBar();
  ASSERT_TRUE(bar->isVisible());
  const double scale = window.devicePixelRatio();
  const QPoint corner = bar->mapTo(&window, QPoint(0, bar->height()));
  EXPECT_LE(g.top + corner.y() * scale, XServer::kHeight + 0.5);  // its bottom edge on the screen
  EXPECT_GE(bar->height(), bar->sizeHint().height());
  ASSERT_TRUE(WaitUntilPainted(window));
  const char* dpi = std::getenv("TOLVANE_TEST_DPI");
  SaveScreenshot(GrabScreen(g.Rect()), std::string("panel-") + (dpi ? dpi : "96") + "dpi");
}

}  // namespace
}  // namespace tolvane::testing
