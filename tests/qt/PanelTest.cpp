// The panel example against `tolvane slave --pty`: it polls the slave's registers and coil,
// writes what the user types into the table and toggles the coil, all by the control's signals.
// Its screenshot is the one in the README (docs/panel.png).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidget>

#include <string>

#include "examples/qt-panel/Panel.h"
#include "support/ChildProcess.h"
#include "support/XWindows.h"
#include "tolvane/qt/ModbusObject.h"

namespace tolvane::testing {
namespace {

TEST(PanelTest, ShowsLiveValuesWritesEditsAndTogglesTheCoil) {
  ChildProcess slave({std::string(TOLVANE_BINARY_DIR) + "/tolvane", "slave", "--pty"});
  const std::string line = slave.ReadLine().value_or("");
  ASSERT_EQ(line.rfind("PTY ", 0), 0u) << line;

  panel::Panel window(QString::fromStdString(line.substr(4)));
  window.move(40, 40);
  window.show();
  ASSERT_TRUE(ProcessUntil([&] { return window.Polls() >= 1; }));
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

// The port field takes any port spec: a serial device server's tcp:// address polls as a pty does,
// and a spec that does not parse is named in the status bar, the panel left as it was.
TEST(PanelTest, TakesAPortSpecAndNamesOneThatDoesNotParse) {
  ChildProcess slave({std::string(TOLVANE_BINARY_DIR) + "/tolvane", "slave", "--tcp", "0"});
  const std::string line = slave.ReadLine().value_or("");
  ASSERT_EQ(line.rfind("TCP ", 0), 0u) << line;

  panel::Panel window(QString::fromStdString("tcp://" + line.substr(4) + ",connect_timeout=2000"));
  ASSERT_TRUE(ProcessUntil([&] { return window.Polls() >= 1; }));
  EXPECT_TRUE(window.Control()->Port().PortOpen());
  window.Close();
  window.Device().setText("tcp://" + QString::fromStdString(line.substr(4)) + ",rs485");
  window.Open();
  EXPECT_TRUE(window.Status().contains("rs485: applies to devices, not to tcp:// ports"))
      << window.Status().toStdString();
  EXPECT_FALSE(window.Control()->Port().PortOpen());
}

}  // namespace
}  // namespace tolvane::testing
