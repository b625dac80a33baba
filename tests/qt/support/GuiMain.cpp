// The main of the Qt tests that show windows: a QApplication on an X server of their own (not the
// offscreen platform), at 96 dpi unless TOLVANE_TEST_DPI says otherwise. Listing the tests needs
// neither.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

#include "support/XServer.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  const char* dpi = std::getenv("TOLVANE_TEST_DPI");
  tolvane::testing::XServer server(dpi ? std::atoi(dpi) : 96);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
