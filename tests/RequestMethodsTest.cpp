// The nine request methods: the frame each puts on the line, the reply length it waits for, the
// count it remembers, when it refuses, and what every failure leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/ControlRig.h"
#include "support/Hex.h"
#include "tolvane/control/Modbus.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::ControlRig;
using testing::Hex;
using testing::HexOf;
using Call = std::function<std::int32_t(Modbus&)>;

// Each test starts with an open port and no query sent, so the first accepted request gets number
// 1. The rig's fakes record frames, thresholds and message boxes, and the tests compare those
// records whole, which also catches a send or a box too many.
class RequestMethodsTest : public ::testing::Test {
 protected:
  RequestMethodsTest() { rig.OpenWithTimeout(); }

  // One entry for each write to the port, in order, as hex text so that a mismatch prints readable
  // bytes.
  std::vector<std::string> SentFrames() const {
    std::vector<std::string> frames;
    for (const ByteBuffer& frame : rig.serial->outputs) frames.push_back(HexOf(frame));
    return frames;
  }
  // A title is the error number, then @ and the name of the method that trapped it, so titles
  // alone show where a failure was caught.
  std::vector<std::string> BoxTitles() const {
    std::vector<std::string> titles;
    for (const auto& box : rig.desktop.boxes) titles.push_back(box.title);
    return titles;
  }

  ControlRig rig;
};

struct FrameCase {
  std::string name;
  Call call;
  std::string frame;  // everything on the line, CRC included
  // Bytes in the normal reply. A read needs 5 (address, function, byte count and two of CRC) plus
  // its data: 10 coils take 2 bytes, giving 7, and 10 registers take 20, giving 25.
  std::int16_t threshold;
};

class RequestFrames : public RequestMethodsTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(RequestFrames, SendsTheFrameAndWaitsForTheNormalReplyLength) {
  const FrameCase& c = GetParam();
  EXPECT_EQ(c.call(*rig.control), 1);
  EXPECT_EQ(SentFrames(), std::vector<std::string>{c.frame});
  EXPECT_EQ(rig.serial->thresholds, std::vector<std::int16_t>{c.threshold});
  EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
  EXPECT_TRUE(rig.desktop.boxes.empty());
}

// The large counts sit on limits: 2040 coils fill 255 data bytes, the most a one-byte count can
// state, and 16381 registers give 5 + 32762 = 32767, the largest signed 16-bit threshold. A
// negative count goes out as two's complement, -4 as FF FC. FC05, FC06, FC0F and FC10 wait for 8
// bytes whatever they write, and FC16 for 10, because its reply repeats both masks.
const FrameCase kFrameCases[] = {
    {"FC01_10Coils", [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 10); },
     "01 01 00 00 00 0A BC 0D", 7},
    {"FC01_2040Coils", [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 2040); },
     "01 01 00 00 07 F8 3F B8", 260},
    {"FC01_NoCoils", [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 0); },
     "01 01 00 00 00 00 3C 0A", 5},
    {"FC02_3Inputs", [](Modbus& m) { return m.FC02_ReadInputStatus_1X(1, 5, 3); },
     "01 02 00 05 00 03 28 0A", 6},
    {"FC02_MinusFourInputs", [](Modbus& m) { return m.FC02_ReadInputStatus_1X(1, 0, -4); },
     "01 02 00 00 FF FC 39 BB", 5},
    {"FC03_10Registers", [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 10); },
     "01 03 00 00 00 0A C5 CD", 25},
    {"FC03_125Registers", [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 125); },
     "01 03 00 00 00 7D 85 EB", 255},
    {"FC03_16381Registers", [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 16381); },
     "01 03 00 00 3F FD 95 BB", 32767},
    {"FC04_1Register", [](Modbus& m) { return m.FC04_ReadInputRegister_3X(1, 8, 1); },
     "01 04 00 08 00 01 B0 08", 7},
    {"FC05_On", [](Modbus& m) { return m.FC05_ForceSingleCoil_0X(0x11, 0xAC, true); },
     "11 05 00 AC FF 00 4E 8B", 8},
    {"FC05_Off", [](Modbus& m) { return m.FC05_ForceSingleCoil_0X(0x11, 0xAC, false); },
     "11 05 00 AC 00 00 0F 7B", 8},
    {"FC06_MinusTwo", [](Modbus& m) { return m.FC06_PresetSingleRegister_4X(1, 1, -2); },
     "01 06 00 01 FF FE 18 7A", 8},
    {"FC06_0x1234", [](Modbus& m) { return m.FC06_PresetSingleRegister_4X(1, 1, 0x1234); },
     "01 06 00 01 12 34 D5 7D", 8},
    {"FC0F_10Coils",
     [](Modbus& m) {
       // Coils are packed eight to a byte, the first in the lowest bit. The first eight set bits
       // 0, 2, 3, 6 and 7, which is 1 + 4 + 8 + 64 + 128 = 205, or CD; the last two give 01. Were
       // the eleventh entry used, that byte would be 05.
       return m.FC0F_ForceMultiCoils_0X(
           1, 0x13, 10, HostArray<bool>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0, /*beyond the count*/ 1});
     },
     "01 0F 00 13 00 0A 02 CD 01 72 CB", 8},
    {"FC10_2Registers",
     [](Modbus& m) {
       // The byte count 04 is two registers of two bytes, high byte first: 10 becomes 00 0A and
       // 258 becomes 01 02.
       return m.FC10_PresetMultiRegisters_4X(1, 1, 2, HostArray<std::int16_t>{10, 258});
     },
     "01 10 00 01 00 02 04 00 0A 01 02 92 30", 8},
    {"FC10_ExtraEntriesIgnored",
     [](Modbus& m) {
       // The count argument decides what goes out and not the size of the array, so the frame
       // equals the one in the case above.
       return m.FC10_PresetMultiRegisters_4X(1, 1, 2, HostArray<std::int16_t>{10, 258, 7, 8, 9});
     },
     "01 10 00 01 00 02 04 00 0A 01 02 92 30", 8},
    {"FC16_Masks", [](Modbus& m) { return m.FC16_MaskWriteRegister_4X(1, 4, 0x00F2, 0x0025); },
     "01 16 00 04 00 F2 00 25 67 EE", 10},
};

INSTANTIATE_TEST_SUITE_P(Nine, RequestFrames, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(RequestMethodsTest, ReadsRememberTheirOwnCountOnly) {
  ModbusTestPeer peer = rig.Peer();
  const auto accept = [&](const Call& call) {
    ASSERT_NE(call(*rig.control), 0);
    // Ends the query by hand; left outstanding, it would make the next request return 0.
    peer.SetStatus(kStatusReady, 0);
  };
  // The six counts used here, 19, 7, 2, 3, 9 and 4, all differ, so a count stored in the wrong
  // place cannot go unnoticed.
  accept([](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 19); });
  accept([](Modbus& m) { return m.FC02_ReadInputStatus_1X(1, 0, 7); });
  accept([](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 2); });
  accept([](Modbus& m) { return m.FC04_ReadInputRegister_3X(1, 0, 3); });
  // Writes with counts of their own leave the reads' counts alone.
  accept([](Modbus& m) {
    return m.FC0F_ForceMultiCoils_0X(1, 0, 9, HostArray<bool>(std::vector<bool>(9)));
  });
  accept([](Modbus& m) {
    return m.FC10_PresetMultiRegisters_4X(1, 0, 4, HostArray<std::int16_t>{1, 2, 3, 4});
  });
  EXPECT_EQ(peer.CoilCount(), 19);
  EXPECT_EQ(peer.InputCount(), 7);
  EXPECT_EQ(peer.HoldingCount(), 2);
  EXPECT_EQ(peer.InputRegCount(), 3);
  EXPECT_EQ(peer.TransactionID(), 6);  // one number per accepted query, in order
}

// One call of each method with arguments that would be accepted.
const std::vector<std::pair<std::string, Call>> kNineMethods = {
    {"FC01", [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 8); }},
    {"FC02", [](Modbus& m) { return m.FC02_ReadInputStatus_1X(1, 0, 8); }},
    {"FC03", [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 2); }},
    {"FC04", [](Modbus& m) { return m.FC04_ReadInputRegister_3X(1, 0, 2); }},
    {"FC05", [](Modbus& m) { return m.FC05_ForceSingleCoil_0X(1, 0, true); }},
    {"FC06", [](Modbus& m) { return m.FC06_PresetSingleRegister_4X(1, 0, 5); }},
    {"FC0F",
     [](Modbus& m) {
       return m.FC0F_ForceMultiCoils_0X(1, 0, 2, HostArray<bool>{1, 0});
     }},
    {"FC10",
     [](Modbus& m) { return m.FC10_PresetMultiRegisters_4X(1, 0, 1, HostArray<std::int16_t>{5}); }},
    {"FC16", [](Modbus& m) { return m.FC16_MaskWriteRegister_4X(1, 0, -1, 0); }},
};

TEST_F(RequestMethodsTest, EveryMethodIsRefusedWhileAQueryIsOutstanding) {
  ModbusTestPeer peer = rig.Peer();
  rig.line.Deliver(Hex("AA"));  // waiting bytes a refused call must not throw away
  rig.loop.RunPending();
  for (std::int16_t outstanding : {kStatusWaiting, kStatusResent}) {
    for (const auto& [name, call] : kNineMethods) {
      SCOPED_TRACE(name + " in " + std::to_string(outstanding));
      // Set again before each call, so that every method meets the same state whatever the one
      // before it did.
      peer.SetStatus(outstanding, 0);
      EXPECT_EQ(call(*rig.control), 0);
      EXPECT_EQ(rig.control->CommStatus(), outstanding);
    }
  }
  EXPECT_EQ(rig.serial->Waiting(), Hex("AA"));
  EXPECT_TRUE(rig.serial->outputs.empty());
  EXPECT_TRUE(rig.serial->thresholds.empty());
  // A refusal uses up no transaction number and, unlike a failure, shows no box; the caller learns
  // of it from the 0 alone.
  EXPECT_EQ(peer.TransactionID(), 0);
  EXPECT_TRUE(rig.desktop.boxes.empty());
}

TEST_F(RequestMethodsTest, EveryOtherStatusLetsARequestThrough) {
  ModbusTestPeer peer = rig.Peer();
  std::int32_t expected = 0;
  // The last value is written as std::int16_t{8} because a braced list in a range-for needs one
  // element type, and a bare 8 would be an int.
  for (std::int16_t status :
       {kStatusReady, kStatusGaveUp, kStatusTimedOut, kStatusLineError, std::int16_t{8}}) {
    for (const auto& [name, call] : kNineMethods) {
      SCOPED_TRACE(name + " in " + std::to_string(status));
      // The line error comes with a code, so the check for CommError 0 below shows that an
      // accepted request clears the old error.
      peer.SetStatus(status, status == kStatusLineError ? 1004 : 0);
      // The numbers run on without a gap over five statuses and nine methods, up to 45.
      EXPECT_EQ(call(*rig.control), ++expected);
      EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
      EXPECT_EQ(rig.control->CommError(), 0);
    }
  }
}

// A failure and what it leaves behind. Before sending: result 0, nothing on the line, status,
// counts and threshold untouched. After sending: the new number, the query outstanding, but the
// threshold and the remembered count of the previous request.
struct FailureCase {
  std::string name;
  Call call;
  std::string title;
  std::string sent;  // the frame that went out before the failure, empty when none did
};

class RequestFailures : public RequestMethodsTest,
                        public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Runs once the base constructor has opened the port. The two reads leave thresholds 7 and 25
  // and both counts at 10, which the failing request must not disturb. They use numbers 1 and 2,
  // so a request that does get sent is number 3.
  void SetUp() override {
    // Earlier transactions that set counts and a threshold, then ended by a timeout.
    ModbusTestPeer peer = rig.Peer();
    ASSERT_EQ(rig.control->FC01_ReadCoilStatus_0X(1, 0, 10), 1);
    peer.SetStatus(kStatusReady, 0);
    ASSERT_EQ(rig.control->FC03_ReadHoldingRegister_4X(1, 0, 10), 2);
    peer.SetStatus(kStatusTimedOut, 0);
    // The frames are cleared but the thresholds are kept: SentFrames then shows just the case's
    // own frame, while a new threshold would appear as a third entry after 7 and 25.
    rig.serial->outputs.clear();
  }
};

TEST_P(RequestFailures, ShowTheTrapAndLeaveStateAsTheStepBeforeLeftIt) {
  const FailureCase& c = GetParam();
  ModbusTestPeer peer = rig.Peer();
  const std::int32_t result = c.call(*rig.control);

  EXPECT_EQ(BoxTitles(), std::vector<std::string>{c.title});
  EXPECT_EQ(rig.desktop.boxes[0].style, kMsgBoxExclamation);
  if (c.sent.empty()) {
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(rig.serial->outputs.empty());
    EXPECT_EQ(rig.control->CommStatus(), kStatusTimedOut);
    EXPECT_EQ(peer.TransactionID(), 2);
  } else {
    EXPECT_EQ(result, 3);
    EXPECT_EQ(SentFrames(), std::vector<std::string>{c.sent});
    EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
    // The query is on the line with its clock running although a box was shown, so it can still
    // end by a reply or a timeout.
    EXPECT_TRUE(rig.timer->Enabled());
  }
  EXPECT_EQ(rig.serial->thresholds, (std::vector<std::int16_t>{7, 25}));
  EXPECT_EQ(peer.CoilCount(), 10);
  EXPECT_EQ(peer.HoldingCount(), 10);
}

// The three reads fail after sending, each one step past a count that kFrameCases accepts. 2041
// coils need 256 data bytes, more than a one-byte count can state, and 16382 registers need 5 +
// 32764 = 32769 bytes, past the 32767 that a threshold can hold.
const FailureCase kFailureCases[] = {
    {"FC01_2041CoilsAfterSending", [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 2041); },
     "6 @ FC01_ReadCoilStatus_0X", "01 01 00 00 07 F9 FE 78"},
    {"FC02_MinusFiveAfterSending", [](Modbus& m) { return m.FC02_ReadInputStatus_1X(1, 0, -5); },
     "6 @ FC02_ReadInputStatus_1X", "01 02 00 00 FF FB 78 79"},
    {"FC03_16382AfterSending", [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 16382); },
     "6 @ FC03_ReadHoldingRegister_4X", "01 03 00 00 3F FE D5 BA"},
    {"FC10_FiveWithThreeEntries",
     [](Modbus& m) {
       // Entries 0 to 2 exist and index 3 is the first one missing, so the method fails before a
       // frame is sent.
       return m.FC10_PresetMultiRegisters_4X(1, 0, 5, HostArray<std::int16_t>{1, 2, 3});
     },
     "9 @ FC10_PresetMultiRegisters_4X", ""},
    {"FC10_ArrayStartingAt1",
     [](Modbus& m) {
       // The second argument is the lowest index. The entries are 1 and 2, and the method starts
       // at 0, so even an array of the right size fails.
       return m.FC10_PresetMultiRegisters_4X(1, 0, 2, HostArray<std::int16_t>({1, 2}, 1));
     },
     "9 @ FC10_PresetMultiRegisters_4X", ""},
    // Missing entries are found while filling, before the frame builder's limit of 127.
    {"FC10_200WithHundredEntries",
     [](Modbus& m) {
       return m.FC10_PresetMultiRegisters_4X(
           1, 0, 200, HostArray<std::int16_t>(std::vector<std::int16_t>(100)));
     },
     "9 @ FC10_PresetMultiRegisters_4X", ""},
    {"FC10_128Registers",
     [](Modbus& m) {
       // Here each entry exists, so filling succeeds and the limit itself is met: 128 registers
       // are 256 bytes, while 127 are 254 and still fit a one-byte count.
       return m.FC10_PresetMultiRegisters_4X(
           1, 0, 128, HostArray<std::int16_t>(std::vector<std::int16_t>(128)));
     },
     "6 @ FC10_PresetMultiRegisters_4X", ""},
    {"FC10_NoRegisters",
     [](Modbus& m) { return m.FC10_PresetMultiRegisters_4X(1, 0, 0, HostArray<std::int16_t>{1}); },
     "9 @ FC10_PresetMultiRegisters_4X", ""},
    {"FC10_LastIndexOverflows",
     [](Modbus& m) {
       // Twice 16384 is 32768, one more than a signed 16-bit value holds. Error 6 instead of 9
       // shows that this stops the method before it misses an entry in the one-element array.
       return m.FC10_PresetMultiRegisters_4X(1, 0, 16384, HostArray<std::int16_t>{1});
     },
     "6 @ FC10_PresetMultiRegisters_4X", ""},
    {"FC0F_ArrayStartingAt1",
     [](Modbus& m) {
       // As with FC10, entries are read from index 0, which this array does not have.
       return m.FC0F_ForceMultiCoils_0X(1, 0, 2, HostArray<bool>({1, 1}, 1));
     },
     "9 @ FC0F_ForceMultiCoils_0X", ""},
    {"FC0F_2041Coils",
     [](Modbus& m) {
       // The array is complete, so the size alone fails: 2041 coils need 256 bytes. Unlike the
       // read of 2041 coils, nothing is sent, because a write carries its byte count in the frame
       // itself.
       return m.FC0F_ForceMultiCoils_0X(1, 0, 2041, HostArray<bool>(std::vector<bool>(2041)));
     },
     "6 @ FC0F_ForceMultiCoils_0X", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, RequestFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(RequestMethodsTest, AFailedSendReturnsZeroWithOnlyTheSendersMessage) {
  rig.control->ClosePort();  // the fake line refuses to work on a closed port
  EXPECT_EQ(rig.control->FC03_ReadHoldingRegister_4X(1, 0, 10), 0);
  // SendQuery traps the failure and shows the box itself. The request method then just returns 0,
  // so there is no second box under its own name.
  EXPECT_EQ(BoxTitles(), std::vector<std::string>{"8018 @ SendQuery"});
  // The threshold and the count are set after a successful send, and a failed send uses up no
  // number.
  EXPECT_TRUE(rig.serial->thresholds.empty());
  EXPECT_EQ(rig.Peer().HoldingCount(), 0);
  EXPECT_EQ(rig.Peer().TransactionID(), 0);
}

TEST_F(RequestMethodsTest, ARefusedThresholdKeepsTheNumberAndTheOldCount) {
  rig.serial->FailNext("RThreshold", RuntimeFailure(380, "Invalid property value"));
  // The frame has already gone out when the threshold is refused, so the caller gets the query's
  // number and not 0.
  EXPECT_EQ(rig.control->FC04_ReadInputRegister_3X(1, 0, 4), 1);
  EXPECT_EQ(BoxTitles(), std::vector<std::string>{"380 @ FC04_ReadInputRegister_3X"});
  // The count is stored after the threshold is set; in the other order it would be 4 here.
  EXPECT_EQ(rig.Peer().InputRegCount(), 0);
  EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
