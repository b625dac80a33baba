#include "tolvane/host/Site.h"

#include <gtest/gtest.h>

#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakeSerial.h"
#include "platform/fake/RecordingDesktop.h"
#include "platform/fake/ScriptedLine.h"
#include "tolvane/platform/port/LoopTimer.h"

namespace tolvane::host {
namespace {

struct SiteOnFakes {
  fake::FakeLoop loop;
  fake::ScriptedLine line{loop};
  fake::RecordingDesktop desktop;
  fake::FakeSerial* serial = nullptr;
  std::unique_ptr<Site> site;
  explicit SiteOnFakes(bool userMode = true) {
    auto component = std::make_unique<fake::FakeSerial>(line);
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
  rig.site->Control().Parity(EnumParity::Even);
  EXPECT_EQ(rig.site->ChangedProperties(),
            (std::set<std::string, std::less<>>{"Parity", "RespondTimeOut"}));
  rig.site->MarkSaved();
  EXPECT_TRUE(rig.site->ChangedProperties().empty());
}

}  // namespace
}  // namespace tolvane::host
