// The About dialog: its load steps, one dialog per thread, closing it, and the control working
// on while it is open.
#include "about/frmAbout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "about/AboutIcon.h"
#include "support/ControlRig.h"
#include "support/Failure.h"
#include "support/Hex.h"
#include "tolvane/Version.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using about::frmAbout;
using fake::DialogRecord;
using testing::ControlRig;
using ::testing::ElementsAre;
using testing::FailureOf;
using testing::Hex;
using ::testing::IsEmpty;

const std::string kCaption = "关于(About:) Tolvane Modbus RTU Master";
const std::string kTitle = "Tolvane Modbus RTU Master";
// Built from kVersion, so a new version number needs no edit here.
const std::string kVersionLabel = "版本(Ver:) " + std::string(kVersion);

// The records of one kind of change of window n.
std::vector<DialogRecord> Records(const fake::RecordingDesktop& desktop, int window,
                                  DialogChange change) {
  std::vector<DialogRecord> found;
  for (const DialogRecord& record : desktop.DialogRecords()) {
    if (record.window == window && record.change == change) found.push_back(record);
  }
  return found;
}

// The dialog object is the thread's, so each test starts and ends without one.
class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(frmAbout::Current(), nullptr); }
  void TearDown() override {
    // Walks a copy, because closing a dialog takes it out of LiveDialogs and would upset a loop
    // over the list itself.
    for (DialogWindow* window : std::vector<DialogWindow*>(rig.desktop.LiveDialogs())) {
      window->PressCloseBox();
    }
    EXPECT_EQ(frmAbout::Current(), nullptr);
  }

  // The dialog on this test's own desktop. It expects exactly one, so a leftover or a duplicate
  // fails the test that caused it.
  DialogWindow& OpenDialog() {
    EXPECT_EQ(rig.desktop.LiveDialogs().size(), 1u);
    return *rig.desktop.LiveDialogs().back();
  }

  ControlRig rig;
};

TEST_F(AboutTest, LoadStepsRunInOrderAndLeaveATopmostDialogInItsPlace) {
  rig.control->About();
  std::vector<DialogChange> loadSteps;
  std::vector<DialogRecord> steps;
  for (const DialogRecord& record : rig.desktop.DialogRecords()) {
    // Contents and icon records are left out, so their place among the steps is not checked and
    // steps[0] to steps[5] line up with the six changes listed below.
    if (record.change == DialogChange::Contents || record.change == DialogChange::Icon) continue;
    loadSteps.push_back(record.change);
    steps.push_back(record);
  }
  // An assertion, not an expectation: the indexing below needs all six entries to be there.
  ASSERT_THAT(loadSteps,
              ElementsAre(DialogChange::Caption, DialogChange::Label, DialogChange::Label,
                          DialogChange::WindowPos, DialogChange::Loaded, DialogChange::Shown));
  EXPECT_EQ(steps[0].caption, kCaption);
  // The version label first, then the title.
  EXPECT_EQ(steps[1].version, kVersionLabel);
  // Each record shows the dialog as it stood at that step, so a title still empty here proves that
  // the version label was set before it.
  EXPECT_EQ(steps[1].title, "");
  EXPECT_EQ(steps[2].title, kTitle);
  // Topmost, keeping its place and its size; nothing is visible before Show.
  EXPECT_FALSE(steps[2].topmost);
  EXPECT_TRUE(steps[3].topmost);
  EXPECT_EQ(steps[3].frame, steps[2].frame);
  // Compared with fixed numbers too, since the line above would also pass if both frames were
  // wrong in the same way.
  EXPECT_EQ(steps[3].frame, (TwipRect{0, 0, about::kDialogWidth, about::kDialogHeight}));
  EXPECT_FALSE(steps[4].visible);
  EXPECT_TRUE(steps[5].visible);
  // About shows the dialog and returns: no message box, nothing else waits.
  EXPECT_THAT(rig.desktop.boxes, IsEmpty());
  EXPECT_TRUE(OpenDialog().Visible());
}

TEST_F(AboutTest, AboutWhileOpenShowsTheSameDialogWithoutLoadingAgain) {
  rig.control->About();
  rig.control->About();
  // A second control on the same thread shares the one dialog.
  ControlRig other;
  other.control->About();
  // The dialog stays on the desktop that first created it. The second control's About is recorded
  // there as well, which makes three Shown records (two from rig, one from other) against a single
  // Loaded.
  EXPECT_EQ(rig.desktop.DialogsCreated(), 1);
  EXPECT_EQ(other.desktop.DialogsCreated(), 0);
  EXPECT_EQ(Records(rig.desktop, 1, DialogChange::Loaded).size(), 1u);
  EXPECT_EQ(Records(rig.desktop, 1, DialogChange::Shown).size(), 3u);
  EXPECT_TRUE(OpenDialog().Visible());
}

TEST_F(AboutTest, EveryWayOfClosingDestroysTheDialogAndTheNextAboutLoadsAFreshOne) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    bool (*press)(DialogWindow&);
  };
  const std::vector<Case> cases = {
      {"OK clicked", [](DialogWindow& w) { return w.Click("cmdOK"); }},
      {"Enter", [](DialogWindow& w) { return w.PressEnter(); }},
      {"Esc", [](DialogWindow& w) { return w.PressEsc(); }},
      {"close box", [](DialogWindow& w) { return w.PressCloseBox(); }},
  };
  int window = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.control->About();
    // Windows are numbered from 1 in order of creation. On the third case window is 3, so three
    // dialogs must have been created and the Loaded and Closed records are looked up under 3. A
    // dialog that was reused instead of destroyed would leave DialogsCreated behind.
    ++window;
    ASSERT_EQ(rig.desktop.DialogsCreated(), window);
    EXPECT_EQ(Records(rig.desktop, window, DialogChange::Loaded).size(), 1u);
    EXPECT_TRUE(c.press(OpenDialog()));
    EXPECT_EQ(Records(rig.desktop, window, DialogChange::Closed).size(), 1u);
    EXPECT_THAT(rig.desktop.LiveDialogs(), IsEmpty());
    EXPECT_EQ(frmAbout::Current(), nullptr);
  }
}

// What a host sees of one exchange.
struct Observed {
  // What the two request calls returned, in the order they were made.
  std::int32_t first = 0;
  std::int32_t second = 0;
  std::vector<ByteBuffer> frames;
  std::vector<std::string> events;  // id, number, status, error, data, count, status seen
  std::int16_t finalStatus = 0;
  std::size_t boxes = 0;
  // Compares every field, so a field added later joins the comparison by itself.
  bool operator==(const Observed&) const = default;
};

// Runs one read that is answered and one write that times out, with or without the dialog open,
// and collects all that came of it. It has its own rig, so two runs share nothing but the thread's
// dialog.
Observed Exchange(bool withDialog) {
  ControlRig run;
  if (withDialog) run.control->About();
  run.OpenWithTimeout(500);
  Observed seen;
  seen.first = run.control->FC03_ReadHoldingRegister_4X(1, 0, 2);
  // Seven bytes of message and two to hold the CRC. The registers 00 0A and 01 02 are 10 and 258,
  // the data expected in the event.
  ByteBuffer reply = Hex("01 03 04 00 0A 01 02 00 00");
  AppendCRC16(reply, 7);
  run.line.Deliver(reply);
  // The reply has to be handled before the next request is made, or the two exchanges would
  // overlap.
  run.loop.RunPending();
  seen.second = run.control->FC06_PresetSingleRegister_4X(1, 1, 7);
  // The same 500 ms as given to OpenWithTimeout above, so the clock just reaches the timeout.
  run.loop.Advance(500ms);  // no reply to the second: it times out
  for (const testing::RecordedEvent& e : run.events.events) {
    std::string data;
    // Each value is followed by a comma, the last one too: 10 and 258 become "10,258,".
    for (int v : e.data) data += std::to_string(v) + ",";
    seen.events.push_back(std::to_string(e.id) + " " + std::to_string(e.transactionID) + " " +
                          std::to_string(e.commStatus) + " " + std::to_string(e.commError) + " [" +
                          data + "] " + std::to_string(e.count) + " " +
                          std::to_string(e.statusSeen));
  }
  seen.frames = run.serial->outputs;
  seen.finalStatus = run.control->CommStatus();
  seen.boxes = run.desktop.boxes.size();
  EXPECT_EQ(frmAbout::Current() != nullptr, withDialog);
  EXPECT_EQ(run.desktop.LiveDialogs().size(), withDialog ? 1u : 0u);
  // TearDown closes only the dialogs of the fixture's desktop. One left open on this desktop would
  // still be the thread's dialog when the next run or test begins.
  for (DialogWindow* window : std::vector<DialogWindow*>(run.desktop.LiveDialogs())) {
    window->PressCloseBox();
  }
  return seen;
}

TEST_F(AboutTest, RequestsAndRepliesWhileOpenBehaveAsWithoutIt) {
  Observed without = Exchange(false);
  Observed with = Exchange(true);
  EXPECT_EQ(with, without);
  // Fixed values keep the comparison above from passing on two equally empty runs. In the order
  // listed at Observed::events, the first reads: id 3, number 1, status 2000, error 0, data 10 and
  // 258, count 2, status seen 2001.
  EXPECT_THAT(without.events, ElementsAre("3 1 2000 0 [10,258,] 2 2001", "6 2 2010 0 [] 0 2010"));
}

TEST_F(AboutTest, ADesktopWithoutWindowsFailsTheCallAndLeavesNoDialog) {
  // Overrides MsgBox alone, so asking for a dialog falls to what Desktop itself does.
  class NoWindows : public Desktop {
   public:
    void MsgBox(int, std::string_view, std::string_view) override {}
  } bare;
  fake::FakeLoop loop;
  fake::ScriptedLine line(loop);
  fake::FakeContainer container;
  // Declared last, so it is destroyed before the loop, line, container and desktop it was given.
  Modbus control(std::make_unique<fake::FakeSerial>(line), std::make_unique<port::LoopTimer>(loop),
                 container, bare);
  EXPECT_EQ(FailureOf([&] { control.About(); }), kCannotCreateWindow);
  // A failed About must not leave a dialog object behind, or the next one would find it and skip
  // loading.
  EXPECT_EQ(frmAbout::Current(), nullptr);
  // A later About on a desktop that has windows works.
  rig.control->About();
  EXPECT_TRUE(OpenDialog().Visible());
}

TEST(AboutIcon, UsesOnlyTheSixteenColours) {
  const Picture& icon = about::AboutIcon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // Checked exactly, since the loop below would pass on an empty picture.
  ASSERT_EQ(icon.pixels.size(), 32u * 32u);
  for (std::uint32_t pixel : icon.pixels) {
    EXPECT_THAT(about::kSixteenColours, ::testing::Contains(pixel));
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
