// The Qt component installed into a scratch prefix: the examples built against it through
// find_package(Tolvane COMPONENTS Qt), a Qt program built through pkg-config tolvane-qt, and
// that program reading registers from `tolvane slave --pty` by the object's signals alone.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/ChildProcess.h"
#include "support/Shell.h"

namespace {

namespace fs = std::filesystem;
using tolvane::testing::ChildProcess;
using tolvane::testing::ShellOutcome;

// What links the installed libraries is built by the compiler that built them.
const std::string kCompiler = TOLVANE_CXX_COMPILER;

// A program built against the install is checked by the plain build's run: what that checks (the
// installed headers, CMake and pkg-config files) is the same from either build, and building it
// again under the sanitizers took a minute of the sanitized run.
#if defined(TOLVANE_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

ShellOutcome Shell(const std::string& command) {
  return tolvane::testing::RunShell(command + " 2>&1");
}

class QtInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tolvane-qt-install-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    prefix_ = root_ / "prefix";
    const ShellOutcome install = Shell("cmake --install " + std::string(TOLVANE_BINARY_DIR) +
                                       " --prefix " + prefix_.string());
    ASSERT_EQ(install.status, 0) << install.output;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Reads from the simulator with the built program: ten registers, printed from the signal.
  static void ExpectReads(const fs::path& program) {
    ChildProcess slave({std::string(TOLVANE_BINARY_DIR) + "/tolvane", "slave", "--pty"});
    const std::string line = slave.ReadLine().value_or("");
    ASSERT_EQ(line.rfind("PTY ", 0), 0u) << line;
    const ShellOutcome run = Shell(program.string() + " " + line.substr(4));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("register 9 = 0"), std::string::npos) << run.output;
  }

  fs::path root_;
  fs::path prefix_;
};

TEST_F(QtInstallTest, ExamplesBuildWithFindPackageComponentQt) {
  if (kSanitized) GTEST_SKIP() << "built and run by the plain build's run";
  const fs::path build = root_ / "cmake-build";
  std::string configure = "cmake -S " + std::string(TOLVANE_SOURCE_DIR) + "/examples -B " +
                          build.string() + " -DCMAKE_PREFIX_PATH=" + prefix_.string() +
                          " -DCMAKE_CXX_COMPILER=" + kCompiler;
  const ShellOutcome configured = Shell(configure);
  ASSERT_EQ(configured.status, 0) << configured.output;
  const ShellOutcome built = Shell("cmake --build " + build.string() + " -j 2");
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_TRUE(fs::exists(build / "qt-panel" / "tolvane-panel"));
  EXPECT_TRUE(fs::exists(build / "qml-registers" / "qml-registers"));
  ExpectReads(build / "qt_read_registers");
}

TEST_F(QtInstallTest, AQtProgramBuildsWithPkgConfigTolvaneQt) {
  if (kSanitized) GTEST_SKIP() << "built and run by the plain build's run";
  const fs::path program = root_ / "qt_read_registers";
  const std::string pc = "PKG_CONFIG_PATH=" + (prefix_ / "lib" / "pkgconfig").string() +
                         " pkg-config --cflags --libs tolvane-qt";
  const ShellOutcome built =
      Shell(kCompiler + " -std=c++20 -o " + program.string() + " " +
            std::string(TOLVANE_SOURCE_DIR) + "/examples/qt_read_registers.cpp $(" + pc + ")");
  ASSERT_EQ(built.status, 0) << built.output;
  ExpectReads(program);
}

}  // namespace
