// Form files: the text format, refusing damaged files whole, atomic saving, and loading and
// saving a control through them.
#include "platform/posix/files/FormFile.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ControlRig.h"
#include "support/Failure.h"
#include "support/ScratchFolder.h"
#include "tolvane/control/MemberList.h"
#include "tolvane/host/Form.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using posix::FormError;
using posix::FormFile;
using testing::ControlRig;
using ::testing::ElementsAre;
using testing::FailureOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::vector<std::string> Keys() {
  // Copied to strings in the persisted order. The form accepts these names and no others, and
  // reports them in this spelling.
  return {kPersistedKeys.begin(), kPersistedKeys.end()};
}

// A folder of its own for each test, removed with everything in it.
class FormFolder : public ::testing::Test, public testing::ScratchFolder {
 protected:
  FormFolder() : ScratchFolder("formfile") {}
};

// Lines follow the order of first writing, not the order of the key list: Parity is written first
// and again last, so it keeps the first line but shows the later value, 0.
TEST(FormFileText, IsTheHeaderThenOneLinePerKeyInTheOrderWritten) {
  FormFile form(Keys());
  form.WriteProperty("Parity", 2);
  form.WriteProperty("BaudRate", -7);
  form.WriteProperty("Parity", 0);  // a second write keeps the key's place
  EXPECT_EQ(form.Text(), "# tolvane form 1\nParity = 0\nBaudRate = -7\n");

  FormFile back = FormFile::Parse(form.Text(), Keys());
  EXPECT_EQ(back.Text(), form.Text());
  // The second argument counts only when the key is absent, so the stored -7 wins over 5.
  EXPECT_EQ(back.ReadProperty("BaudRate", 5), -7);
  EXPECT_EQ(back.ReadProperty("DataBit", 1), 1);  // absent: its reading default
}

// Tolerated are CRLF line ends, blank and comment lines, spaces or tabs around key and value, keys
// in any letter case, a plus sign and leading zeros. Writing back drops the comments and blank
// lines but keeps each number as it was typed: +1 stays +1 and -00012 keeps its zeros, though they
// read as 1 and -12.
TEST(FormFileText, AcceptsWhatAPersonEditingItMayWrite) {
  const std::string text =
      "# tolvane form 1\r\n"
      "\n"
      "# settings for the meter in bay 3\n"
      "  baudrate=7  \r\n"
      "PARITY =\t+1\n"
      "CommError = -00012\n"
      "\n";
  FormFile form = FormFile::Parse(text, Keys());
  EXPECT_EQ(form.ReadProperty("BaudRate", 5), 7);
  EXPECT_EQ(form.ReadProperty("Parity", 2), 1);
  EXPECT_EQ(form.ReadProperty("CommError", 0), -12);
  // Written back under the keys' own spelling.
  EXPECT_EQ(form.Text(), "# tolvane form 1\nBaudRate = 7\nParity = +1\nCommError = -00012\n");
}

TEST(FormFileText, DamagedFilesAreRefusedWhole) {
  struct Case {
    const char* name;
    std::string text;
    // A known key is blamed in its listed spelling, so a repeated "parity" is reported as Parity.
    // An unknown one is given as written, with control bytes escaped. It is empty when the fault
    // lies in the header, or in a line that yields no key.
    std::string key;  // to blame
    std::string what;
  };
  const std::string h = "# tolvane form 1\n";
  // The case with a NUL passes its length, since a string built from the bare literal would stop
  // at the NUL: ten characters for "Parity = 1", then the NUL, the x and the newline make 13.
  const std::vector<Case> cases = {
      {"empty", "", "", "not a form file"},
      {"some other file", "[Modbus]\nBaudRate=5\n", "", "not a form file"},
      {"header without version", "# tolvane form\n", "", "not a form file"},
      {"bad version", "# tolvane form one\n", "", "not a form file: bad version \"one\""},
      {"version 0", "# tolvane form 0\n", "", "not a form file: bad version \"0\""},
      {"newer version", "# tolvane form 2\nBaudRate = 5\n", "",
       "form version 2 is newer than this program reads (1)"},
      {"no equals sign", h + "BaudRate 5\n", "", "line 2: expected \"Key = value\""},
      {"unknown key", h + "BaudRate = 5\nSpeed = 9600\n", "Speed", "line 3: unknown key"},
      {"empty key", h + " = 5\n", "", "line 2: unknown key"},
      {"repeated key", h + "Parity = 1\n\nparity = 2\n", "Parity",
       "line 4: repeated key (first on line 2)"},
      {"not a number", h + "Parity = Even\n", "Parity",
       "line 2: value \"Even\" is not a decimal integer"},
      {"hexadecimal", h + "CommPort = 0x10\n", "CommPort",
       "line 2: value \"0x10\" is not a decimal integer"},
      {"fraction", h + "RespondTimeOut = 2.5\n", "RespondTimeOut",
       "line 2: value \"2.5\" is not a decimal integer"},
      {"empty value", h + "StopBit =\n", "StopBit", "line 2: value \"\" is not a decimal integer"},
      {"sign alone", h + "StopBit = -\n", "StopBit",
       "line 2: value \"-\" is not a decimal integer"},
      {"damage after good lines", h + "BaudRate = 5\nParity = 2\nDataBit = 1 1\n", "DataBit",
       "line 4: value \"1 1\" is not a decimal integer"},
      // Control bytes are shown, not passed on: a NUL would end the message, an escape
      // sequence act on the terminal.
      {"NUL in a value", h + std::string("Parity = 1\0x\n", 13), "Parity",
       "line 2: value \"1\\x00x\" is not a decimal integer"},
      {"escape in a value", h + "Parity = \x1b[2J\n", "Parity",
       "line 2: value \"\\x1B[2J\" is not a decimal integer"},
      {"escape in a key", h + "Par\x1b[2Jity = 1\n", "Par\\x1B[2Jity", "line 2: unknown key"},
      {"escape in the version", "# tolvane form 1\x1b\n", "",
       "not a form file: bad version \"1\\x1B\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The parsed form is dropped because only the exception matters. ADD_FAILURE does not end
      // the test, so the remaining cases still run.
      FormFile::Parse(c.text, Keys());
      ADD_FAILURE() << "accepted";
    } catch (const FormError& error) {
      EXPECT_EQ(error.Key(), c.key);
      EXPECT_EQ(std::string(error.what()), c.what);
    }
  }
}

// Parsing checks only that the value is written as a decimal integer. Its twenty digits exceed the
// 64-bit maximum, 9223372036854775807, which shows up at conversion in ReadProperty. The key is
// noted even though the read fails, so a caller can still name it.
TEST(FormFileText, AValueBeyondSixtyFourBitsOverflowsWhereItIsRead) {
  FormFile form = FormFile::Parse("# tolvane form 1\nCommError = 99999999999999999999\n", Keys());
  EXPECT_EQ(FailureOf([&] { form.ReadProperty("CommError", 0); }), kOverflow);
  EXPECT_EQ(form.LastKeyRead(), "CommError");
}

TEST_F(FormFolder, SaveAndLoadRoundTrip) {
  FormFile form(Keys());
  for (std::size_t i = 0; i < kPersistedKeys.size(); ++i) {
    // Each key gets a different value, from -3000 for the first through 0 for the fourth and
    // upward, so a swapped key or a lost sign would show in the text.
    form.WriteProperty(kPersistedKeys[i], static_cast<std::int64_t>(i) * 1000 - 3000);
  }
  form.Save(Path("a.form"));
  EXPECT_EQ(FormFile::Load(Path("a.form"), Keys()).Text(), form.Text());
  EXPECT_THAT(Files(), ElementsAre("a.form"));
}

TEST_F(FormFolder, SaveReplacesThePreviousFileWholeAndKeepsItsPermissions) {
  Write("a.form", "previous content\n");
  // 0640 is neither the 0600 that mkstemp gives a new file nor the common default 0644, so finding
  // it after the save means it was carried over from the old file.
  ASSERT_EQ(::chmod(Path("a.form").c_str(), 0640), 0);
  FormFile form(Keys());
  form.WriteProperty("BaudRate", 7);
  form.Save(Path("a.form"));
  EXPECT_EQ(Read("a.form"), "# tolvane form 1\nBaudRate = 7\n");
  struct stat info {};
  ASSERT_EQ(::stat(Path("a.form").c_str(), &info), 0);
  // st_mode also holds the file type; the mask leaves only the permission, set-id and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_THAT(Files(), ElementsAre("a.form"));
}

TEST_F(FormFolder, AFailedSaveLeavesWhatWasThereAndNoTemporaryFile) {
  // A folder stands where the form should go: the new file is complete but cannot replace it.
  std::filesystem::create_directory(Path("taken"));
  Write("taken/inside", "keep me");
  FormFile form(Keys());
  form.WriteProperty("BaudRate", 7);
  try {
    form.Save(Path("taken"));
    ADD_FAILURE() << "saved over a folder";
  } catch (const FormError& error) {
    EXPECT_THAT(error.what(), HasSubstr("cannot replace"));
  }
  // Only the folder itself is listed, so the finished temporary file was removed after the
  // replacement failed.
  EXPECT_THAT(Files(), ElementsAre("taken"));
  EXPECT_EQ(Read("taken/inside"), "keep me");

  try {
    // This save fails at an earlier step: with no folder to hold it, the new file cannot even be
    // written, hence the different message.
    form.Save(Path("missing/a.form"));
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const FormError& error) {
    EXPECT_THAT(error.what(), HasSubstr("cannot write"));
  }
}

TEST_F(FormFolder, LoadRefusesWhatIsNotAReadableFormFile) {
  std::filesystem::create_directory(Path("folder"));
  // Everything after the header is one long comment line, so size is the only ground for refusal.
  // The header's 17 bytes and the final newline put the file 18 bytes over kMaxSize.
  Write("big.form", "# tolvane form 1\n" + std::string(FormFile::kMaxSize, '#') + "\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"absent.form", "no such file"},
      {"folder", "is a folder, not a form file"},
      {"big.form", "not a form file (larger than 64 KiB)"},
  };
  for (const auto& [name, what] : cases) {
    SCOPED_TRACE(name);
    try {
      FormFile::Load(Path(name), Keys());
      ADD_FAILURE() << "loaded";
    } catch (const FormError& error) {
      EXPECT_EQ(std::string(error.what()), what);
    }
  }
}

// --- A control through its form file ---

TEST_F(FormFolder, AControlSavedAndLoadedAgainHasItsProperties) {
  ControlRig saved;
  saved.control->BaudRate(EnumBaudRate::BPS__57600);
  saved.control->Parity(EnumParity::None);
  saved.control->CommPort(COM(12));
  saved.control->RespondTimeOut(2500);
  host::SaveForm(*saved.control, Path("m.form"));
  // The file holds the properties' numeric codes, not their meaning: 57600 baud is stored as 10.
  // Properties never set, such as DataBit, are written too, with their current values.
  EXPECT_EQ(Read("m.form"),
            "# tolvane form 1\nBaudRate = 10\nParity = 0\nDataBit = 0\nStopBit = 0\n"
            "CommPort = 12\nCommStatus = 0\nCommError = 0\nRespondTimeOut = 2500\n");

  // A second rig, so that whatever it shows can only have come from the file.
  ControlRig loaded;
  host::LoadForm(*loaded.control, Path("m.form"));
  EXPECT_EQ(loaded.control->BaudRate(), EnumBaudRate::BPS__57600);
  EXPECT_EQ(loaded.control->RespondTimeOut(), 2500);
  // Codes 10, 0, 0 and 0 for speed, parity, data bits and stop bits become one string. It reaches
  // the port once, when loading has all four, not once per property.
  EXPECT_THAT(loaded.serial->settings, ElementsAre("57600,N,7,1"));
  EXPECT_THAT(loaded.serial->commPorts, ElementsAre(12));
}

TEST_F(FormFolder, LoadFormNamesTheKeyAndWhatIsWrong) {
  const std::string h = "# tolvane form 1\n";
  struct Case {
    const char* name;
    std::string text;  // empty: no file
    std::string key;
    std::string what;
    // CommStatus = 3 serves as a marker, since a new control reads 0. A file refused during
    // parsing never reaches the control, but a value refused while the properties are being loaded
    // leaves the earlier ones in place: a failed load is not rolled back.
    bool controlTouched;  // some load steps ran before the failure
  };
  // 70000 is a sound decimal integer, so it passes the parser and fails only when its property,
  // limited to 16 bits, takes it. The timeout of -1 fits its type and is refused later still, by
  // the timer, whose text and error number end up in the message.
  const std::vector<Case> cases = {
      {"no file", "", "", "no such file", false},
      {"not a form file", "hello\n", "", "not a form file", false},
      {"damaged after a good line", h + "CommStatus = 3\nParity = x\n", "Parity",
       "line 3: value \"x\" is not a decimal integer", false},
      {"status beyond 16 bits", h + "CommStatus = 70000\n", "CommStatus",
       "value 70000 does not fit", false},
      {"port beyond 16 bits", h + "CommStatus = 3\nCommPort = 70000\n", "CommPort",
       "value 70000 does not fit", true},
      {"beyond 64 bits", h + "CommStatus = 3\nBaudRate = -99999999999999999999\n", "BaudRate",
       "value -99999999999999999999 does not fit", true},
      {"timeout refused by the timer", h + "CommStatus = 3\nRespondTimeOut = -1\n",
       "RespondTimeOut", "value -1 refused: Invalid property value: Interval -1 (380)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path(std::string(c.name) + ".form");
    // Empty text means the file is never created, which is how the first case gets its missing
    // file.
    if (!c.text.empty()) Write(std::string(c.name) + ".form", c.text);
    // A new rig for each case; a shared one would carry the status 3 over into cases that expect
    // 0.
    ControlRig rig;
    try {
      host::LoadForm(*rig.control, path);
      ADD_FAILURE() << "loaded";
    } catch (const host::FormError& error) {
      EXPECT_EQ(error.Key(), c.key);
      EXPECT_EQ(std::string(error.what()), c.what);
    }
    EXPECT_EQ(rig.control->CommStatus(), c.controlTouched ? 3 : 0);
    if (!c.controlTouched) {
      // An untouched control has not written to its timer either.
      EXPECT_THAT(rig.timer->intervalWrites, IsEmpty());
    }
  }
}

// Parity 7 loads as a number but has no letter, so its place in the settings string stays empty;
// the absent keys fall back to 9600, 8 and 1. The string is made from several properties, so the
// error quotes it whole and leaves the key empty.
TEST_F(FormFolder, LoadFormBlamesNoKeyForRefusedSettings) {
  Write("s.form", "# tolvane form 1\nParity = 7\n");
  ControlRig rig;
  // The scripted failure makes the port refuse the string whatever it contains, with a known
  // number and text to look for in the message.
  rig.serial->FailNext("Settings", RuntimeFailure(380, "Invalid property value"));
  try {
    host::LoadForm(*rig.control, Path("s.form"));
    ADD_FAILURE() << "loaded";
  } catch (const host::FormError& error) {
    EXPECT_EQ(error.Key(), "");
    EXPECT_EQ(std::string(error.what()),
              "serial settings \"9600,,8,1\" refused: Invalid property value (380)");
  }
}

TEST_F(FormFolder, SaveFormReportsAFolderItCannotWriteTo) {
  ControlRig rig;
  try {
    host::SaveForm(*rig.control, Path("missing/m.form"));
    ADD_FAILURE() << "saved";
  } catch (const host::FormError& error) {
    // The trouble is with the path and not with a property, so no key is blamed.
    EXPECT_EQ(error.Key(), "");
    EXPECT_THAT(error.what(), HasSubstr("cannot write"));
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
