// Reading and writing the persisted properties, and the control's size.
#include "tolvane/control/Modbus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/ControlRig.h"
#include "support/Failure.h"
#include "support/Hex.h"
#include "tolvane/control/MemberList.h"
#include "tolvane/platform/PropertyBag.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::ControlRig;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FailureOf;
using testing::Hex;
using ::testing::IsEmpty;

// A bag in memory that remembers the order of the keys written.
class MemoryBag : public PropertyBag {
 public:
  // Declared because the constructor below would otherwise suppress the implicit one, and several
  // tests start from an empty bag.
  MemoryBag() = default;
  // Lets a test write a stored state as a braced list of keys and numbers. If a key were listed
  // twice, the map would keep its first value.
  MemoryBag(std::initializer_list<std::pair<const std::string, std::int64_t>> values)
      : values(values) {}

  // A missing key gives back the caller's default and is not added to the map, so a load leaves
  // the bag as it was and the defaults seen by the tests are those the control passes in.
  std::int64_t ReadProperty(std::string_view key, std::int64_t defaultValue) override {
    auto found = values.find(std::string(key));
    return found == values.end() ? defaultValue : found->second;
  }
  // A key written twice would keep its last value in the map but appear twice in the written list,
  // so comparing that list shows repeats as well as order.
  void WriteProperty(std::string_view key, std::int64_t value) override {
    written.emplace_back(key);
    values[std::string(key)] = value;
  }

  std::map<std::string, std::int64_t> values;
  std::vector<std::string> written;
};

// The settings text combines four members: baud rate index 5 gives 9600, parity Even gives E, data
// bit index 1 gives 8 and stop bit index 0 gives 1. ElementsAre with one entry also demands that
// the text is set once for the whole load, not once per member.
TEST(ReadProperties, EmptyBagGivesTheReadingDefaultsWhateverTheUserMode) {
  for (bool userMode : {true, false}) {
    SCOPED_TRACE(userMode ? "run time" : "design time");
    // A fresh rig for both modes, since its recorders accumulate writes and a second load on the
    // same rig would break the single-entry checks.
    ControlRig rig;
    rig.container.userMode = userMode;
    MemoryBag empty;
    rig.control->ReadProperties(empty);
    const Modbus& m = *rig.control;
    EXPECT_EQ(m.BaudRate(), EnumBaudRate::BPS___9600);
    EXPECT_EQ(m.Parity(), EnumParity::Even);
    EXPECT_EQ(m.DataBit(), EnumDataBit::DataBit_8);
    EXPECT_EQ(m.StopBit(), EnumStopBit::StopBit_1);
    EXPECT_EQ(m.CommPort(), COM(1));
    EXPECT_EQ(m.RespondTimeOut(), 500);
    EXPECT_EQ(m.CommStatus(), 0);
    EXPECT_EQ(m.CommError(), 0);
    EXPECT_THAT(rig.serial->settings, ElementsAre("9600,E,8,1"));
    EXPECT_THAT(rig.serial->commPorts, ElementsAre(1));
    EXPECT_THAT(rig.timer->intervalWrites, ElementsAre(500));
    // Loading neither opens the port, nor starts the clock, nor asks to be saved again.
    EXPECT_THAT(rig.serial->portOpenWrites, IsEmpty());
    EXPECT_FALSE(rig.serial->PortOpen());
    EXPECT_FALSE(rig.timer->Enabled());
    EXPECT_THAT(rig.container.changed, IsEmpty());
  }
}

// A new control has data bit index 0 (7 bits), while a load from an empty bag gives index 1 (8
// bits). Saving must therefore store the 0 explicitly: if it were left out, the load would produce
// "9600,E,8,1" instead of "9600,E,7,1".
TEST(ReadProperties, SavedCreationValuesWinOverTheReadingDefaults) {
  ControlRig saved;
  MemoryBag bag;
  saved.control->WriteProperties(bag);

  ControlRig loaded;
  loaded.control->ReadProperties(bag);
  EXPECT_EQ(loaded.control->DataBit(), EnumDataBit::DataBit_7);
  EXPECT_THAT(loaded.serial->settings, ElementsAre("9600,E,7,1"));
}

TEST(ReadProperties, StoredValuesAreTakenAsTheyAre) {
  struct Case {
    const char* name;
    MemoryBag bag;
    std::int32_t timeout;
    std::int32_t baudRate;
    const char* settings;
    std::int16_t port;
  };
  const std::vector<Case> cases = {
      // The setter would store 100; a stored 50 stays 50 and reaches the timer.
      {"timeout below the setter's range", {{"RespondTimeOut", 50}}, 50, 5, "9600,E,8,1", 1},
      {"timeout off the setter's grid", {{"RespondTimeOut", 12345}}, 12345, 5, "9600,E,8,1", 1},
      {"baud rate outside the enumeration", {{"BaudRate", 99}}, 500, 99, "9600,E,8,1", 1},
      {"negative baud rate", {{"BaudRate", -1}}, 500, -1, "9600,E,8,1", 1},
      {"every line index set",
       {{"BaudRate", 12}, {"Parity", 0}, {"DataBit", 0}, {"StopBit", 1}, {"CommPort", 64}},
       500,
       12,
       "256000,N,7,2",
       64},
  };
  // Copied on purpose: the cases are const, but the load needs a bag it can call the non-const
  // ReadProperty on.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    ControlRig rig;
    rig.control->ReadProperties(c.bag);
    EXPECT_EQ(rig.control->RespondTimeOut(), c.timeout);
    EXPECT_THAT(rig.timer->intervalWrites, ElementsAre(c.timeout));
    // The member and the settings text part ways for an unknown index: 99 and -1 stay in BaudRate
    // while the text falls back to 9600. A known index such as 12 reaches both, giving 256000.
    EXPECT_EQ(static_cast<std::int32_t>(rig.control->BaudRate()), c.baudRate);
    EXPECT_THAT(rig.serial->settings, ElementsAre(c.settings));
    EXPECT_THAT(rig.serial->commPorts, ElementsAre(c.port));
  }
}

// A stored parity outside the enumeration is taken as it is, and the settings text it makes
// ("9600,,8,1") is one the serial port refuses: the load ends there, before CommPort.
TEST(ReadProperties, AStoredParityOutsideTheEnumerationMakesSettingsThePortRefuses) {
  ControlRig rig;
  MemoryBag bag{{"Parity", 7}};
  // Stays empty if nothing is thrown, so the substring check below also fails when the load
  // unexpectedly succeeds.
  std::string refusal;
  try {
    rig.control->ReadProperties(bag);
  } catch (const RuntimeFailure& failure) {
    EXPECT_EQ(failure.Number(), kInvalidPropertyValue);
    refusal = failure.Description();
  }
  EXPECT_THAT(refusal, ::testing::HasSubstr("\"9600,,8,1\""));
  EXPECT_EQ(static_cast<std::int32_t>(rig.control->Parity()), 7);
  // The timer interval is set before the settings text, so the default 500 has already arrived
  // when the port refuses.
  EXPECT_THAT(rig.timer->intervalWrites, ElementsAre(500));
  EXPECT_EQ(rig.serial->Port().Settings(), "9600,N,8,1");  // the port keeps what it had
  // The recorder lists accepted settings, so the refused text leaves no entry. The empty port list
  // shows that the load stopped before its last step.
  EXPECT_THAT(rig.serial->settings, IsEmpty());
  EXPECT_THAT(rig.serial->commPorts, IsEmpty());
}

// The status is persisted like the other members, so a control saved while waiting for a reply
// comes back busy. Requests then return 0 and send nothing until OpenPort sets the status to
// ready.
TEST(ReadProperties, RestoredBusyStatusRefusesRequestsUntilThePortIsOpened) {
  ControlRig rig;
  MemoryBag bag{{"CommStatus", kStatusWaiting}, {"CommError", 0}};
  rig.control->ReadProperties(bag);
  EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);

  rig.control->RespondTimeOut(500);
  // Opened on the component directly, not through OpenPort, which would reset the status. With the
  // port open, the zeros below can be put down to the restored status.
  rig.serial->PortOpen(true);
  EXPECT_EQ(rig.control->FC03_ReadHoldingRegister_4X(1, 0, 10), 0);
  EXPECT_EQ(rig.control->DirectSendData(HostArray<std::uint8_t>{1, 2}), 0);
  EXPECT_THAT(rig.serial->outputs, IsEmpty());

  rig.control->OpenPort();
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
  EXPECT_EQ(rig.control->FC03_ReadHoldingRegister_4X(1, 0, 10), 1);
  // One frame in total, so the two refused calls sent nothing. It reads: slave 1, function 3,
  // start address 0, count 10, then the CRC with its low byte first.
  EXPECT_THAT(rig.serial->outputs, ElementsAre(Hex("01 03 00 00 00 0A C5 CD")));
}

// The key order is baud rate, parity, data bit, stop bit, port, status, error, timeout, which
// differs from the order of loading. The first two rows differ just in the third number, the data
// bit index: 0 at creation, 1 after loading an empty bag.
TEST(WriteProperties, WritesEveryKeyInItsOrderWithTheMembersValues) {
  struct Case {
    const char* name;
    void (*prepare)(ControlRig&);
    std::vector<std::int64_t> values;  // in key order
  };
  const std::vector<Case> cases = {
      {"at creation", [](ControlRig&) {}, {5, 2, 0, 0, 1, 0, 0, 500}},
      // Values equal to the reading defaults are written all the same.
      {"reading defaults",
       [](ControlRig& rig) {
         MemoryBag empty;
         rig.control->ReadProperties(empty);
       },
       {5, 2, 1, 0, 1, 0, 0, 500}},
      {"every member changed, status included",
       [](ControlRig& rig) {
         // By the time the settings are refused, status, error, timeout and the four line members
         // are already stored, so the port is the one value still to be set.
         MemoryBag bag{{"BaudRate", 13},    {"Parity", -4},        {"DataBit", 9},
                       {"StopBit", 1},      {"CommPort", 17},      {"CommStatus", 2010},
                       {"CommError", 1004}, {"RespondTimeOut", 70}};
         // The serial port refuses the settings text these make, which ends the load before
         // CommPort; the port number then comes through its property.
         EXPECT_EQ(FailureOf([&] { rig.control->ReadProperties(bag); }), kInvalidPropertyValue);
         rig.control->CommPort(COM(17));
       },
       {13, -4, 9, 1, 17, 2010, 1004, 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlRig rig;
    c.prepare(rig);
    // Taken after the preparation, so that any change notice it caused is not blamed on
    // WriteProperties, which must add none.
    std::vector<std::string> before = rig.container.changed;
    MemoryBag bag;
    rig.control->WriteProperties(bag);
    // Compares the whole list, so a missing, extra, repeated or misplaced key fails here. The
    // lookup below could not tell a missing key from a stored 0.
    EXPECT_THAT(bag.written, ElementsAreArray(kPersistedKeys));
    std::vector<std::int64_t> values;
    for (std::string_view key : kPersistedKeys) values.push_back(bag.values[std::string(key)]);
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(rig.container.changed, before);
  }
}

// A failing step ends the load: the steps before it have taken effect, the later ones not run.
TEST(ReadProperties, AFailureEndsTheLoadAtItsStep) {
  // Every key differs from the creation values, so each step shows whether it ran.
  auto fullBag = [] {
    // The bag's listing order does not matter. The load runs in this order: status, error, baud
    // rate, timeout, timer interval, parity, data bit, stop bit, settings text, port number.
    return MemoryBag{{"CommStatus", 3}, {"CommError", 4}, {"BaudRate", 7}, {"RespondTimeOut", 1234},
                     {"Parity", 1},     {"DataBit", 1},   {"StopBit", 1},  {"CommPort", 3}};
  };
  struct Case {
    const char* name;
    const char* key;  // its value replaced by `value`; none when empty
    std::int64_t value;
    const char* failingMember;  // a component member armed to fail, or empty
    int failure;
    // Counts completed steps, which the checks below turn into expected state. A timeout of -5
    // fits the member (step 4) but the timer refuses it (step 5), so that row has 4.
    int stepsDone;  // of the ten load steps
  };
  // The bag holds 64-bit numbers and the narrower members must reject what does not fit. The
  // limits are tested closely: 32768 and -32769 lie one past either end of 16 bits, and 1 << 31 is
  // 2147483648, one past the largest 32-bit number.
  const std::vector<Case> cases = {
      {"status beyond 16 bits", "CommStatus", 32768, "", kOverflow, 0},
      {"error beyond 16 bits", "CommError", -32769, "", kOverflow, 1},
      {"baud rate beyond 32 bits", "BaudRate", std::int64_t{1} << 40, "", kOverflow, 2},
      {"timeout beyond 32 bits", "RespondTimeOut", std::int64_t{1} << 31, "", kOverflow, 3},
      {"negative timeout refused by the timer", "RespondTimeOut", -5, "", 380, 4},
      {"stop bits beyond 32 bits", "StopBit", -(std::int64_t{1} << 33), "", kOverflow, 7},
      {"settings refused", "", 0, "Settings", 380, 8},
      {"port beyond 32 bits", "CommPort", std::int64_t{1} << 32, "", kOverflow, 9},
      // Fits the member but not the component's 16-bit port number: the member is stored.
      {"port beyond 16 bits", "CommPort", 70000, "", kOverflow, 9},
      {"port refused", "", 0, "CommPort", 8002, 9},
      {"nothing fails", "", 0, "", 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlRig rig;
    MemoryBag bag = fullBag();
    if (*c.key) bag.values[c.key] = c.value;
    if (*c.failingMember)
      rig.serial->FailNext(c.failingMember, RuntimeFailure(c.failure, "refused"));
    // FailureOf gives 0 when nothing is thrown, which the last row relies on.
    EXPECT_EQ(FailureOf([&] { rig.control->ReadProperties(bag); }), c.failure);

    const Modbus& m = *rig.control;
    const int done = c.stepsDone;
    EXPECT_EQ(m.CommStatus(), done >= 1 ? 3 : 0);
    EXPECT_EQ(m.CommError(), done >= 2 ? 4 : 0);
    EXPECT_EQ(m.BaudRate(), done >= 3 ? EnumBaudRate::BPS__19200 : EnumBaudRate::BPS___9600);
    // The other row that changes the timeout stops after 3 steps, so this value is not looked at
    // there and the creation value 500 is expected instead.
    std::int32_t storedTimeout = std::string(c.key) == "RespondTimeOut" ? -5 : 1234;
    EXPECT_EQ(m.RespondTimeOut(), done >= 4 ? storedTimeout : 500);
    EXPECT_EQ(rig.timer->intervalWrites.size(), done >= 5 ? 1u : 0u);
    EXPECT_EQ(m.Parity(), done >= 6 ? EnumParity::Odd : EnumParity::Even);
    EXPECT_EQ(m.DataBit(), done >= 7 ? EnumDataBit::DataBit_8 : EnumDataBit::DataBit_7);
    EXPECT_EQ(m.StopBit(), done >= 8 ? EnumStopBit::StopBit_2 : EnumStopBit::StopBit_1);
    EXPECT_EQ(rig.serial->settings,
              done >= 9 ? std::vector<std::string>{"19200,O,8,2"} : std::vector<std::string>{});
    EXPECT_EQ(rig.serial->commPorts,
              done == 10 ? std::vector<std::int16_t>{3} : std::vector<std::int16_t>{});
    // 70000 overflows only on its way to the component, after the member has taken it. The member
    // and the component therefore disagree after this failure.
    if (std::string(c.name) == "port beyond 16 bits") {
      EXPECT_EQ(m.CommPort(), COM(70000));
    }
    EXPECT_THAT(rig.serial->portOpenWrites, IsEmpty());
  }
}

// The sizes cover zero, an exact fit, a negative width, very uneven sides and one unit off either
// way. All must end at 480 by 480, so the size asked for has no influence.
TEST(Resize, TheControlAlwaysTakesTheSizeOfItsLogo) {
  const std::vector<ControlSize> asked = {{0, 0}, {480, 480}, {100, 9000}, {-1, 30000}, {481, 479}};
  for (ControlSize size : asked) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    ControlRig rig;
    rig.container.size = size;
    rig.control->Resize();
    EXPECT_EQ(rig.container.Size().width, 480);
    EXPECT_EQ(rig.container.Size().height, 480);
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
