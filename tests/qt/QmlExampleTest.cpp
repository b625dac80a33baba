// The QML example (examples/qml-registers) on this test's X server against `tolvane slave`: its
// Connections handler shows the slave's input registers (register k holds k), and it saves its
// window after the third read (build/screenshots/qml-registers.png). Qt Quick draws in software,
// so the test needs no OpenGL driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>

#include <filesystem>
#include <string>

#include "support/ChildProcess.h"
#include "support/Simulator.h"

namespace tolvane::testing {
namespace {

TEST(QmlExampleTest, ReadsRegistersWithAConnectionsHandler) {
  Simulator slave;
  ASSERT_FALSE(slave.Spec().empty());
  const std::filesystem::path folder = std::filesystem::path(TOLVANE_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  const std::string shot = (folder / "qml-registers.png").string();
  std::filesystem::remove(shot);

  ::setenv("QT_QUICK_BACKEND", "software", 1);
  ChildProcess example({std::string(TOLVANE_BINARY_DIR) + "/examples/qml-registers/qml-registers",
                        slave.Spec(), "--screenshot", shot});
  ASSERT_EQ(example.Wait(), 0) << example.Errors();
  EXPECT_EQ(example.Output(), "saved " + shot + "\n");
  for (const char* read :
       {"qml: read 1 : 0 1 2 3 4 5 6 7 8 9\n", "qml: read 3 : 0 1 2 3 4 5 6 7 8 9\n"}) {
    EXPECT_NE(example.Errors().find(read), std::string::npos) << example.Errors();
  }
  EXPECT_EQ(example.Errors().find("qrc:/"), std::string::npos)
      << example.Errors();  // no QML warning
  const QImage saved(QString::fromStdString(shot));
  EXPECT_EQ(saved.size(), QSize(320, 360));
}

}  // namespace
}  // namespace tolvane::testing
