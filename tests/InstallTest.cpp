// The embedding example built against an installed tree in a scratch prefix, once through
// find_package(Tolvane) and once through pkg-config, then run.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/Shell.h"

namespace {
namespace TOLVANE_TEST_FILE {

namespace fs = std::filesystem;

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

using Outcome = tolvane::testing::ShellOutcome;

// Standard error joins the output, so a failing step shows why.
Outcome Shell(const std::string& command) {
  return tolvane::testing::RunShell(command + " 2>&1");
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tolvane-install-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    prefix_ = root_ / "prefix";
    const Outcome install = Shell("cmake --install " + std::string(TOLVANE_BINARY_DIR) +
                                  " --prefix " + prefix_.string());
    ASSERT_EQ(install.status, 0) << install.output;
  }
  void TearDown() override { fs::remove_all(root_); }

  // The example run against a device that is not there: the control reports the failed opening
  // and the program ends with status 1.
  static void ExpectExampleRuns(const fs::path& program) {
    const Outcome run = Shell(program.string() + " /nonexistent/tty");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("MSGBOX 48 \"8010 @ OpenPort\""), std::string::npos) << run.output;
  }

  fs::path root_;
  fs::path prefix_;
};

TEST_F(InstallTest, ExampleBuildsWithFindPackage) {
  if (kSanitized) GTEST_SKIP() << "built and run by the plain build's run";
  const fs::path build = root_ / "cmake-build";
  std::string configure = "cmake -S " + std::string(TOLVANE_SOURCE_DIR) + "/examples -B " +
                          build.string() + " -DCMAKE_PREFIX_PATH=" + prefix_.string() +
                          " -DCMAKE_CXX_COMPILER=" + kCompiler;
  const Outcome configured = Shell(configure);
  ASSERT_EQ(configured.status, 0) << configured.output;
  // The Qt examples are QtInstallTest's.
  const Outcome built = Shell("cmake --build " + build.string() + " --target read_registers");
  ASSERT_EQ(built.status, 0) << built.output;
  ExpectExampleRuns(build / "read_registers");
}

// What the program comes with: its manual pages where MANPATH=<prefix>/share/man finds them, the
// service and the example config.
TEST_F(InstallTest, InstallsTheManualPagesAndTheService) {
  for (const char* file :
       {"share/man/man1/tolvane.1", "share/man/man5/tolvane-poll.toml.5",
        "lib/systemd/system/tolvane-poll@.service", "share/doc/tolvane/examples/poll.toml"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;
  }
}

TEST_F(InstallTest, ExampleBuildsWithPkgConfig) {
  if (kSanitized) GTEST_SKIP() << "built and run by the plain build's run";
  const fs::path program = root_ / "read_registers";
  fs::path pcDir;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    if (entry.path().filename() == "tolvane.pc") pcDir = entry.path().parent_path();
  }
  ASSERT_FALSE(pcDir.empty()) << "no tolvane.pc installed";
  const std::string pc =
      "PKG_CONFIG_PATH=" + pcDir.string() + " pkg-config --cflags --libs tolvane";
  const Outcome built =
      Shell(kCompiler + " -o " + program.string() + " " + std::string(TOLVANE_SOURCE_DIR) +
            "/examples/read_registers.cpp $(" + pc + ")");
  ASSERT_EQ(built.status, 0) << built.output;
  ExpectExampleRuns(program);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
