// Form files and the About dialog end to end through the script host: what `tolvane run --form`,
// `save` and `dialog` print.
#include "tolvane/host/Form.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/ScriptHost.h"
#include "support/ScratchFolder.h"
#include "tolvane/Version.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::host {
namespace {
namespace TOLVANE_TEST_FILE {

using Lines = std::vector<std::string>;

// Each test drives a real script host and compares the lines it prints. Members are destroyed in
// reverse order, so the host goes before the line buffer its callback fills and the event loop it
// was given; keep `host_` declared last.
class FormTest : public ::testing::Test, public testing::ScratchFolder {
 protected:
  FormTest() : ScratchFolder("formhost") {}
  void TearDown() override { host_.reset(); }

  // Starts a host with the form file (none when empty), then runs the lines.
  Lines Run(const std::string& form, std::initializer_list<std::string_view> lines) {
    out_.clear();
    // Dropping the old host first matters in tests that call this twice: the assignment below
    // would otherwise build the new host while the old one still exists, on the same loop.
    host_.reset();
    ScriptOptions options;
    options.formFile = form;
    host_ = std::make_unique<ScriptHost>(loop_, options,
                                         [this](const std::string& l) { out_.push_back(l); });
    // No line here pauses: each runs as it is fed.
    for (std::string_view line : lines) {
      // Checked before the first line too, so a host that already asks to quit after reading its
      // form is fed nothing.
      if (host_->QuitRequested()) break;
      host_->Feed(line);
    }
    // Returns a copy and leaves the host alive, so a test can still ask it for `QuitRequested()`
    // and `ExitStatus()`.
    return out_;
  }

  posix::EpollLoop loop_;
  Lines out_;
  std::unique_ptr<ScriptHost> host_;
};

TEST_F(FormTest, ABadFormPrintsOneErrorLineAndRunsNoStatement) {
  const std::string h = "# tolvane form 1\n";
  struct Case {
    const char* name;
    std::string text;   // absent file when empty
    std::string error;  // after "ERROR <file>: "
  };
  const std::vector<Case> cases = {
      {"absent", "", "no such file"},
      {"other", "BaudRate=5\n", "not a form file"},
      {"newer", "# tolvane form 9\n", "form version 9 is newer than this program reads (1)"},
      {"unknown", h + "Baud = 5\n", "Baud: line 2: unknown key"},
      {"repeated", h + "DataBit = 1\nDataBit = 0\n",
       "DataBit: line 3: repeated key (first on line 2)"},
      {"word", h + "Parity = Even\n", "Parity: line 2: value \"Even\" is not a decimal integer"},
      {"too big", h + "CommStatus = 70000\n", "CommStatus: value 70000 does not fit"},
      {"port too big", h + "CommPort = 32768\n", "CommPort: value 32768 does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path(c.name);
    // Empty text writes nothing, so the path then names a file that does not exist.
    if (!c.text.empty()) Write(c.name, c.text);
    // The whole output is compared, so a printed "ran" would fail the case as surely as a wrong
    // message.
    EXPECT_EQ(Run(path, {"echo ran"}), (Lines{"ERROR " + path + ": " + c.error}));
    EXPECT_TRUE(host_->QuitRequested());
    EXPECT_EQ(host_->ExitStatus(), 1);
  }
}

TEST_F(FormTest, SaveThenLoadRestoresThePropertiesAndKeepsTheFileReadable) {
  const std::string form = Path("m.form");
  // Symbolic names are saved as numbers: `BPS__19200` becomes 7 and `StopBit_2` becomes 1. The
  // timeout is already altered when assigned, so 1250 reaches the file as 1200.
  EXPECT_EQ(Run("", {"BaudRate = BPS__19200", "StopBit = StopBit_2", "CommPort = COM7",
                     "RespondTimeOut = 1250", "save " + form}),
            (Lines{"SAVED " + form}));
  // Properties the script never set are written as well, here `Parity` 2 and `DataBit` 0, so this
  // text pins their starting values too.
  EXPECT_EQ(Read("m.form"),
            "# tolvane form 1\nBaudRate = 7\nParity = 2\nDataBit = 0\nStopBit = 1\nCommPort = 7\n"
            "CommStatus = 0\nCommError = 0\nRespondTimeOut = 1200\n");

  // This is a new host, so the values can only come from the file. Parity 2, data bits 0 and stop
  // bits 1 show up in the settings as E, 7 and 2.
  EXPECT_EQ(
      Run(form,
          {"print BaudRate", "print DataBit", "print CommPort", "print RespondTimeOut", "inspect"}),
      (Lines{"VALUE BaudRate 7", "VALUE DataBit 0", "VALUE CommPort 7", "VALUE RespondTimeOut 1200",
             "SERIAL PortOpen=0 CommPort=7 Settings=\"19200,E,7,2\" RThreshold=0 InputMode=1",
             "TIMER Enabled=0 Interval=1200"}));
  EXPECT_EQ(host_->ExitStatus(), 0);
}

TEST_F(FormTest, AHandEditedFormIsTakenAsStored) {
  Write("edited.form",
        "# tolvane form 1\n# bench meter\nrespondtimeout = 50\nParity = 0\nCommStatus = 2001\n");
  // A key matches whatever its case, and a comment line is skipped. The form names no `DataBit`
  // and the settings show 8 data bits, whereas a host started without a form saves `DataBit` 0,
  // which loads as 7: a missing key is not the same as no form.
  EXPECT_EQ(Run(Path("edited.form"), {"print RespondTimeOut", "print CommStatus", "inspect",
                                      "FC03_ReadHoldingRegister_4X 1 0 1"}),
            (Lines{"VALUE RespondTimeOut 50", "VALUE CommStatus 2001",
                   "SERIAL PortOpen=0 CommPort=1 Settings=\"9600,N,8,1\" RThreshold=0 InputMode=1",
                   "TIMER Enabled=0 Interval=50", "RESULT FC03_ReadHoldingRegister_4X 0"}));
}

TEST_F(FormTest, SettingsTheSerialPortRefusesEndTheLoadWithoutBlamingAKey) {
  // 7 is a valid number for the key, but it has no parity letter, so the settings string gets an
  // empty second field and is refused as a whole.
  Write("p.form", "# tolvane form 1\nParity = 7\nCommPort = 5\n");
  Lines out = Run(Path("p.form"), {"echo ran"});
  ASSERT_EQ(out.size(), 1u);
  // Matching from position 0 proves that "serial settings" directly follows the path, with no key
  // name between them.
  EXPECT_EQ(out[0].rfind("ERROR " + Path("p.form") + ": serial settings ", 0), 0u) << out[0];
  EXPECT_NE(out[0].find("9600,,8,1"), std::string::npos) << out[0];
  EXPECT_EQ(host_->ExitStatus(), 1);
}

TEST_F(FormTest, AFailedSaveIsAnErrorAndTheOldFormStays) {
  Write("m.form", "# tolvane form 1\nBaudRate = 3\n");
  std::filesystem::create_directory(Path("dir"));
  // The first target is an existing folder, the second lies in a folder that does not exist. The
  // number after ERROR is the statement's position, and seeing both shows that a failed save,
  // unlike a failed form, does not stop the script.
  Lines out = Run("", {"save " + Path("dir"), "save " + Path("none/m.form")});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].rfind("ERROR 1: " + Path("dir") + ": cannot replace", 0), 0u) << out[0];
  EXPECT_EQ(out[1].rfind("ERROR 2: " + Path("none/m.form") + ": cannot write", 0), 0u) << out[1];
  EXPECT_EQ(Read("m.form"), "# tolvane form 1\nBaudRate = 3\n");
  EXPECT_EQ(host_->ExitStatus(), 1);
}

TEST_F(FormTest, TheAboutDialogThroughTheScript) {
  const std::string load =
      "DIALOG LOAD caption=\"关于(About:) Tolvane Modbus RTU Master\" title=\"Tolvane Modbus RTU "
      "Master\" version=\"版本(Ver:) " +
      std::string(kVersion) + "\" topmost=1";
  // "DONE About" comes before "DIALOG CLOSED": the statement finishes while the dialog is still
  // open, and a later line closes it. Both enter and ok close it, so the final esc, statement 5,
  // finds nothing open.
  EXPECT_EQ(Run("", {"About", "dialog enter", "About", "dialog ok", "dialog esc"}),
            (Lines{load, "DIALOG SHOW", "DONE About", "DIALOG CLOSED", load, "DIALOG SHOW",
                   "DONE About", "DIALOG CLOSED", "ERROR 5: no dialog is open"}));
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::host
