/*
 * Runs a Site on a fake loop, a scripted serial line and a recording desktop, so that no device or
 * real time is involved. A test acts on the control inside the site, feeds reply bytes to the line
 * or advances the loop's clock, and then runs what is pending. The checks cover the fixed size,
 * the set of changed properties, and the order of control events and the after-notice hook.
 */
#include "tolvane/host/Site.h"

#include <gtest/gtest.h>

#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakeSerial.h"
#include "platform/fake/RecordingDesktop.h"
#include "platform/fake/ScriptedLine.h"
#include "support/Hex.h"
#include "support/RecordingEvents.h"
#include "tolvane/codec/modModbus.h"
#include "tolvane/platform/port/LoopTimer.h"

namespace tolvane::host {
namespace {
namespace TOLVANE_TEST_FILE {

struct SiteOnFakes {
  fake::FakeLoop loop;
  fake::ScriptedLine line{loop};
  fake::RecordingDesktop desktop;
  fake::FakeSerial* serial = nullptr;
  // Declared last, so it is destroyed first, while the loop, line and desktop it was built on
  // still exist.
  std::unique_ptr<Site> site;
  explicit SiteOnFakes(bool userMode = true) {
    auto component = std::make_unique<fake::FakeSerial>(line);
    // Taken before the move below, which hands the component to the site and leaves the local
    // pointer null.
    serial = component.get();
    site = std::make_unique<Site>(std::move(component), std::make_unique<port::LoopTimer>(loop),
                                  desktop, userMode);
  }
};

TEST(SiteTest, TheControlKeepsItsLogoSizeWhateverTheContainerAsks) {
  SiteOnFakes rig;
  EXPECT_EQ(rig.site->Size().width, 480);
  EXPECT_EQ(rig.site->Size().height, 480);
  for (auto [w, h] : {std::pair{100, 200}, {480, 480}, {0, 0}, {10000, 480}}) {
    const ControlSize size = rig.site->SetSize(w, h);
    EXPECT_EQ(size.width, 480);
    EXPECT_EQ(size.height, 480);
  }
}

TEST(SiteTest, RecordsChangedPropertiesUntilSaved) {
  SiteOnFakes rig;
  rig.site->Control().RespondTimeOut(1000);
  rig.site->Control().Parity(EnumParity::Odd);
  // A second write to the same property must not add a second entry: three writes give two names.
  rig.site->Control().Parity(EnumParity::Even);
  EXPECT_EQ(rig.site->ChangedProperties(),
            (std::set<std::string, std::less<>>{"Parity", "RespondTimeOut"}));
  rig.site->MarkSaved();
  EXPECT_TRUE(rig.site->ChangedProperties().empty());
}

// Every notice of a component reaches the hook once the control has handled it, whether or not
// the control raised an event, and nothing else does.
TEST(SiteTest, TheHookRunsAfterEachNoticeOnceTheControlHandledIt) {
  SiteOnFakes rig;
  Modbus& control = rig.site->Control();
  testing::RecordingEvents events(&control);
  control.Advise(&events);
  std::vector<std::string> seen;
  events.onEvent = [&](const testing::RecordedEvent& e) {
    seen.push_back("event " + std::to_string(e.id) + " " + std::to_string(e.commStatus));
  };
  rig.site->AfterNotice(
      [&] { seen.push_back("hook, status " + std::to_string(control.CommStatus())); });
  // The length is taken before the buffer grows, so the CRC covers the message only: 5 bytes in, 7
  // out.
  const auto withCrc = [](std::string_view hex) {
    ByteBuffer frame = testing::Hex(hex);
    const auto n = static_cast<std::int16_t>(frame.size());
    frame.resize(frame.size() + 2);
    AppendCRC16(frame, n);
    return frame;
  };

  control.RespondTimeOut(300);
  control.OpenPort();
  control.FC03_ReadHoldingRegister_4X(1, 0, 1);
  rig.loop.RunPending();
  EXPECT_TRUE(seen.empty()) << "calls from the container are no notices";
  rig.line.Deliver(withCrc("01 03 02 00 2A"));
  rig.loop.RunPending();
  EXPECT_EQ(seen, (std::vector<std::string>{"event 3 2000", "hook, status 0"}));

  // FC01 for no coils waits for 5 bytes, which an exception reply is: it completes the query
  // with no event at all.
  seen.clear();
  control.FC01_ReadCoilStatus_0X(1, 0, 0);
  // Three bytes and the CRC make exactly the 5 awaited.
  rig.line.Deliver(withCrc("01 81 02"));
  rig.loop.RunPending();
  EXPECT_EQ(seen, (std::vector<std::string>{"hook, status 0"}));

  // The reply timer's notice.
  seen.clear();
  control.FC03_ReadHoldingRegister_4X(1, 0, 1);
  // Exactly the RespondTimeOut set above, so the timer is due without a further RunPending.
  rig.loop.Advance(std::chrono::milliseconds(300));
  EXPECT_EQ(seen, (std::vector<std::string>{"event 3 2010", "hook, status 2010"}));
  // The sink is a local that dies before the rig, so the control must let go of it first.
  control.Advise(nullptr);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::host
