// Decoding replies by their own function code, resending after damaged ones, giving up after five
// resends, and the frames the control never asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/ControlRig.h"
#include "support/Failure.h"
#include "support/Hex.h"
#include "support/RecordedEventCompare.h"
#include "tolvane/codec/modModbus.h"
#include "tolvane/control/Modbus.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using testing::ControlRig;
using testing::FailureOf;
using testing::Hex;
using testing::RecordedEvent;
using Call = std::function<std::int32_t(Modbus&)>;

// Slots of mResendCounts.
constexpr std::size_t kSlotFC01 = 0;
// For codes 01 to 06 the slot is the code less one. The codes after that do not follow the rule:
// the reply table uses slots 6, 7 and 8 for 0F, 10 and 16.
constexpr std::size_t kSlotFC03 = 2;
constexpr std::size_t kSlotFC06 = 5;

// The same frame with its CRC broken.
ByteBuffer Damaged(std::string_view hex) {
  ByteBuffer frame = Hex(hex);
  // Flipping all the bits of the last byte always changes it, so the CRC cannot match by chance.
  frame.back() ^= 0xFF;
  return frame;
}

// The frame closed by a correct CRC.
ByteBuffer WithCrc(std::string_view hex) {
  ByteBuffer frame = Hex(hex);
  // Room for the CRC is made first, and the length passed on is the one without those two bytes.
  frame.resize(frame.size() + 2);
  AppendCRC16(frame, static_cast<std::int16_t>(frame.size() - 2));
  return frame;
}

class ReplyDecodingTest : public ::testing::Test {
 protected:
  ReplyDecodingTest() { rig.OpenWithTimeout(500); }

  // A nonzero result is the transaction number, so this checks that the query was accepted. The
  // status must allow a new query at that moment.
  void Ask(const Call& call) { ASSERT_NE(call(*rig.control), 0); }
  // Bytes arriving on the line, handled as the message loop would.
  void Receive(const ByteBuffer& bytes) {
    rig.line.Deliver(bytes);
    // Fails if nothing was waiting to run, so a test cannot go on as if the bytes had been
    // handled.
    ASSERT_TRUE(rig.loop.RunPending());
  }
  // A reference, so that a test can set a counter close to its limit instead of sending many
  // damaged replies.
  std::uint8_t& Counter(std::size_t slot) { return peer.ResendCounts()[slot]; }
  const std::vector<RecordedEvent>& Events() const { return rig.events.events; }

  ControlRig rig;
  // Stays below rig: members are built in the order they are declared, and this one is taken from
  // rig.
  ModbusTestPeer peer = rig.Peer();
};

const Call kAskFC03Two = [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 2); };
const char kFC03TwoQuery[] = "01 03 00 00 00 02 C4 0B";
// Four data bytes follow the count: 00 0A is 10 and 01 02 is 258, high byte first.
const char kFC03TwoReply[] = "01 03 04 00 0A 01 02 5A 60";

// One reply per row, decoded after the request of the row.
struct ReplyCase {
  std::string name;
  Call ask;
  std::string reply;
  std::size_t slot;  // the resend counter of the reply's function code
  // The event goes by its own number, not by the function code: codes 0F, 10 and 16 raise events
  // 7, 8 and 9.
  int eventId;
  std::vector<int> data;        // of the good reply
  std::int16_t count;           // of the good reply
  // Giving up on registers still hands over an array of the size asked for, filled with zeros; for
  // coils and writes it is empty.
  std::vector<int> giveUpData;  // of the 2003 event
};

class Replies : public ReplyDecodingTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, AGoodOneIsReportedThenEndsTheTransaction) {
  const ReplyCase& c = GetParam();
  Ask(c.ask);
  // Not zero beforehand, so the later check shows that a good reply resets the counter.
  Counter(c.slot) = 3;
  // Called directly, without reception, so neither the threshold nor the timer plays a part and a
  // failure would reach the test.
  peer.DecodeReply(Hex(c.reply));
  // The last field is the status that the host reads inside its event handler. It is still waiting
  // there and becomes ready after the event returns, so a host cannot start the next query with
  // DirectSendData from inside the handler.
  EXPECT_EQ(Events(), (std::vector<RecordedEvent>{
                          {c.eventId, 1, kStatusGoodReply, 0, c.data, c.count, kStatusWaiting}}));
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
  EXPECT_EQ(rig.control->CommError(), 0);
  EXPECT_EQ(Counter(c.slot), 0);
  EXPECT_EQ(rig.serial->outputs.size(), 1u);
}

TEST_P(Replies, ADamagedOneIsAnsweredByTheSameQueryAgain) {
  const ReplyCase& c = GetParam();
  Ask(c.ask);
  // One below the limit: this damaged reply takes the fifth and last resend.
  Counter(c.slot) = 4;
  rig.timer->Enabled(false);  // as reception leaves it
  peer.DecodeReply(Damaged(c.reply));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(rig.control->CommStatus(), kStatusResent);
  EXPECT_EQ(Counter(c.slot), 5);
  ASSERT_EQ(rig.serial->outputs.size(), 2u);
  EXPECT_EQ(rig.serial->outputs[1], rig.serial->outputs[0]);
  // The resend has to start the clock again, or a device that stays silent would leave the query
  // open for good.
  EXPECT_TRUE(rig.timer->Enabled());
}

TEST_P(Replies, ADamagedOneBeyondTheLimitGivesUp) {
  const ReplyCase& c = GetParam();
  Ask(c.ask);
  // The budget is used up, so the next damaged reply ends the transaction instead of sending once
  // more.
  Counter(c.slot) = 5;
  rig.timer->Enabled(false);
  peer.DecodeReply(Damaged(c.reply));
  // 2002 is stored before the give-up is raised, 2003 after.
  EXPECT_EQ(Events(), (std::vector<RecordedEvent>{
                          {c.eventId, 1, kStatusGaveUp, 0, c.giveUpData, 0, kStatusResent}}));
  EXPECT_EQ(rig.control->CommStatus(), kStatusGaveUp);
  EXPECT_EQ(Counter(c.slot), 0);
  EXPECT_EQ(rig.serial->outputs.size(), 1u);
  EXPECT_FALSE(rig.timer->Enabled());
}

// Bits are unpacked from the low end of each byte. In the first row CD is 1100 1101 and gives 1 0
// 1 1 0 0 1 1, 6B gives 1 1 0 1 0 1 1 0, and 05 supplies the last three, 1 0 1, which makes 19.
// Registers are signed 16-bit words, so FF FF reads as -1 and 80 00 as -32768.
const ReplyCase kReplyCases[] = {
    {"FC01_19Coils",
     [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(0x11, 0x13, 19); },
     "11 01 03 CD 6B 05 40 12",
     0,
     1,
     {1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1},
     19,
     {}},
    // Too few data bytes for the count: the rest reads as off.
    {"FC01_ShortData",
     [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 10); },
     "01 01 01 05 91 8B",
     0,
     1,
     {1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
     10,
     {}},
    {"FC02_3Inputs",
     [](Modbus& m) { return m.FC02_ReadInputStatus_1X(1, 0, 3); },
     "01 02 01 05 61 8B",
     1,
     2,
     {1, 0, 1},
     3,
     {}},
    {"FC03_TwoRegisters", kAskFC03Two, kFC03TwoReply, 2, 3, {10, 258}, 2, {0, 0}},
    {"FC03_NegativeWords",
     kAskFC03Two,
     "01 03 04 FF FF 80 00 9B D7",
     2,
     3,
     {-1, -32768},
     2,
     {0, 0}},
    {"FC04_OneRegister",
     [](Modbus& m) { return m.FC04_ReadInputRegister_3X(1, 0, 1); },
     "01 04 02 12 34 B4 47",
     3,
     4,
     {0x1234},
     1,
     {0}},
    {"FC05",
     [](Modbus& m) { return m.FC05_ForceSingleCoil_0X(0x11, 0xAC, true); },
     "11 05 00 AC FF 00 4E 8B",
     4,
     5,
     {},
     0,
     {}},
    {"FC06",
     [](Modbus& m) { return m.FC06_PresetSingleRegister_4X(1, 1, 3); },
     "01 06 00 01 00 03 98 0B",
     5,
     6,
     {},
     0,
     {}},
    {"FC0F",
     [](Modbus& m) { return m.FC0F_ForceMultiCoils_0X(1, 0x13, 1, HostArray<bool>{1}); },
     "01 0F 00 13 00 0A 24 09",
     6,
     7,
     {},
     0,
     {}},
    {"FC10",
     [](Modbus& m) { return m.FC10_PresetMultiRegisters_4X(1, 1, 1, HostArray<std::int16_t>{1}); },
     "01 10 00 01 00 02 10 08",
     7,
     8,
     {},
     0,
     {}},
    {"FC16",
     [](Modbus& m) { return m.FC16_MaskWriteRegister_4X(1, 4, 0xF2, 0x25); },
     "01 16 00 04 00 F2 00 25 67 EE",
     8,
     9,
     {},
     0,
     {}},
    // The reply's own code decides, not the query outstanding.
    {"FC06ReplyToFC03", kAskFC03Two, "01 06 00 01 00 03 98 0B", 5, 6, {}, 0, {}},
    // The slave address is not compared.
    {"OtherSlave", kAskFC03Two, "11 03 04 00 0A 01 02 4B A1", 2, 3, {10, 258}, 2, {0, 0}},
};

// Row names become test names, so they must be unique within the table.
INSTANTIATE_TEST_SUITE_P(Table, Replies, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(ReplyDecodingTest, FiveResendsThenAGiveUpThenAFreshBudget) {
  Ask(kAskFC03Two);
  for (int resend = 1; resend <= 5; ++resend) {
    SCOPED_TRACE(resend);
    Receive(Damaged(kFC03TwoReply));
    // The first query plus one output for each resend so far.
    ASSERT_EQ(rig.serial->outputs.size(), 1u + resend);
    EXPECT_EQ(rig.serial->outputs.back(), Hex(kFC03TwoQuery));
    EXPECT_EQ(rig.control->CommStatus(), kStatusResent);
    EXPECT_TRUE(Events().empty());
  }
  // The sixth damaged reply finds all five resends spent. It raises the event and sends nothing,
  // so the outputs stay at 6.
  Receive(Damaged(kFC03TwoReply));
  EXPECT_EQ(Events(),
            (std::vector<RecordedEvent>{{3, 1, kStatusGaveUp, 0, {0, 0}, 0, kStatusResent}}));
  EXPECT_EQ(rig.control->CommStatus(), kStatusGaveUp);
  EXPECT_EQ(rig.serial->outputs.size(), 6u);

  // The next transaction of the code starts with all five resends again.
  Ask(kAskFC03Two);
  for (int resend = 1; resend <= 5; ++resend) Receive(Damaged(kFC03TwoReply));
  // Six from the first transaction, one new query and five resends make 12.
  EXPECT_EQ(rig.serial->outputs.size(), 12u);
  EXPECT_EQ(rig.control->CommStatus(), kStatusResent);
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(ReplyDecodingTest, AGoodReplyAfterResendsRestoresTheBudget) {
  Ask(kAskFC03Two);
  for (int i = 0; i < 3; ++i) Receive(Damaged(kFC03TwoReply));
  Receive(Hex(kFC03TwoReply));
  // The host sees the resent status in the event, not the waiting one, as the query had been
  // repeated.
  EXPECT_EQ(Events(),
            (std::vector<RecordedEvent>{{3, 1, kStatusGoodReply, 0, {10, 258}, 2, kStatusResent}}));
  EXPECT_EQ(Counter(kSlotFC03), 0);
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
}

TEST_F(ReplyDecodingTest, ATimeoutDoesNotRestoreTheBudget) {
  Ask(kAskFC03Two);
  for (int i = 0; i < 3; ++i) Receive(Damaged(kFC03TwoReply));
  // The clock has run from the last resend, so a full 500 ms pass before the timeout.
  rig.loop.Advance(500ms);
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].commStatus, kStatusTimedOut);
  EXPECT_EQ(Counter(kSlotFC03), 3);

  // Two resends are left, so the third damaged reply of the next transaction gives up.
  Ask(kAskFC03Two);
  Receive(Damaged(kFC03TwoReply));
  Receive(Damaged(kFC03TwoReply));
  EXPECT_EQ(Events().size(), 1u);
  Receive(Damaged(kFC03TwoReply));
  ASSERT_EQ(Events().size(), 2u);
  EXPECT_EQ(Events()[1].commStatus, kStatusGaveUp);
  // Event and number belong to the second transaction, though three of the five resends were spent
  // in the first.
  EXPECT_EQ(Events()[1].transactionID, 2);
}

TEST_F(ReplyDecodingTest, ACorruptedFunctionByteSpendsTheBudgetOfTheCodeItBecame) {
  Ask(kAskFC03Two);
  // The CRC is still the one of the 03 frame, so changing the code alone makes the frame a damaged
  // one.
  const ByteBuffer corrupted = Hex("01 01 04 00 0A 01 02 5A 60");  // 03 became 01
  Receive(corrupted);
  EXPECT_EQ(Counter(kSlotFC01), 1);
  EXPECT_EQ(Counter(kSlotFC03), 0);
  // The counter follows the code in the reply, but the bytes sent again are those of the query
  // outstanding.
  EXPECT_EQ(rig.serial->outputs.back(), Hex(kFC03TwoQuery));

  Counter(kSlotFC01) = 5;
  Receive(corrupted);
  // The event is that of code 01 with an empty array, so the host hears of coils although it asked
  // for registers.
  EXPECT_EQ(Events(), (std::vector<RecordedEvent>{{1, 1, kStatusGaveUp, 0, {}, 0, kStatusResent}}));
  EXPECT_EQ(rig.control->CommStatus(), kStatusGaveUp);
}

TEST_F(ReplyDecodingTest, AGoodReplyArrivingAgainIsReportedAgain) {
  Ask(kAskFC03Two);
  Receive(Hex(kFC03TwoReply));
  Receive(Hex(kFC03TwoReply));
  const RecordedEvent good{3, 1, kStatusGoodReply, 0, {10, 258}, 2, kStatusWaiting};
  RecordedEvent again = good;
  // The first reply had already ended the transaction, so the second is reported under the same
  // number with the status ready.
  again.statusSeen = kStatusReady;
  EXPECT_EQ(Events(), (std::vector<RecordedEvent>{good, again}));
}

TEST_F(ReplyDecodingTest, AnExceptionEndsTheTransactionSilently) {
  // 83 is code 03 with the top bit set. The damaged copy is treated like the intact one, so an
  // exception causes no resend even with a bad CRC.
  for (const ByteBuffer& exception : {Hex("01 83 02 C0 F1"), Damaged("01 83 02 C0 F1")}) {
    Ask(kAskFC03Two);
    Counter(kSlotFC03) = 2;
    peer.DecodeReply(exception);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
    // An exception neither spends a resend nor gives the budget back.
    EXPECT_EQ(Counter(kSlotFC03), 2);
  }
  EXPECT_EQ(rig.serial->outputs.size(), 2u);  // the two queries, no resend
}

// Codes the control never asks for, below the exceptions.
class UnaskedCodes : public ReplyDecodingTest, public ::testing::WithParamInterface<int> {
 protected:
  // Six bytes and the CRC make eight, the length of the reply that the write query of these tests
  // waits for, so the frame reaches the decoder on arrival.
  ByteBuffer Frame() const {
    ByteBuffer head = Hex("01 00 00 00 00 00");
    head[1] = static_cast<std::uint8_t>(GetParam());
    std::string hex;
    // Turned back into hex text because WithCrc takes its frame in that form.
    for (std::uint8_t b : head) hex += testing::HexOf({b}) + " ";
    return WithCrc(hex);
  }
  const Call askFC06 = [](Modbus& m) { return m.FC06_PresetSingleRegister_4X(1, 1, 3); };
};

TEST_P(UnaskedCodes, AnIntactOneLeavesTheQueryToItsTimeout) {
  Ask(askFC06);
  // Uses up 300 of the 500 ms, so a clock that had not been restarted would run out 200 ms after
  // the frame and fail the check at 499 ms.
  rig.loop.Advance(300ms);
  Receive(Frame());
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
  EXPECT_EQ(rig.serial->outputs.size(), 1u);
  EXPECT_EQ(Counter(kSlotFC06), 0);
  // The clock started again on arrival, so the timeout still ends the query.
  rig.loop.Advance(499ms);
  EXPECT_TRUE(Events().empty());
  rig.loop.Advance(1ms);
  // On a timeout the status is stored before the event is raised, so the handler already sees it;
  // on a give-up it still sees the resent status.
  EXPECT_EQ(Events(),
            (std::vector<RecordedEvent>{{6, 1, kStatusTimedOut, 0, {}, 0, kStatusTimedOut}}));
}

TEST_P(UnaskedCodes, ADamagedOneCountsAgainstTheQueryOutstanding) {
  ByteBuffer damaged = Frame();
  damaged.back() ^= 0xFF;
  Ask(askFC06);
  Receive(damaged);
  EXPECT_EQ(rig.control->CommStatus(), kStatusResent);
  // Code 06 pays for it, the query outstanding, unlike a damaged reply with a known code, which is
  // charged to the code it carries.
  EXPECT_EQ(Counter(kSlotFC06), 1);
  EXPECT_EQ(rig.serial->outputs.size(), 2u);

  // Jumps to the limit, so the next damaged frame must give up. The event is then that of code 06,
  // under its own transaction.
  Counter(kSlotFC06) = 5;
  Receive(damaged);
  EXPECT_EQ(Events(), (std::vector<RecordedEvent>{{6, 1, kStatusGaveUp, 0, {}, 0, kStatusResent}}));
  EXPECT_EQ(rig.control->CommStatus(), kStatusGaveUp);
}

// Most values sit at the edges of the known codes: 0 and 7 around 01 to 06, 14 and 17 around 0F
// and 10, 21 and 23 around 16 hex, and 127 just below the exceptions.
INSTANTIATE_TEST_SUITE_P(Codes, UnaskedCodes, ::testing::Values(0, 7, 8, 14, 17, 21, 23, 127),
                         [](const auto& info) { return "Code" + std::to_string(info.param); });

TEST_F(ReplyDecodingTest, AnUnaskedCodeWhileIdleStartsNoClock) {
  Ask(kAskFC03Two);
  Receive(Hex(kFC03TwoReply));
  // Passed straight to the decoder with no query open. The clock is restarted for such a frame
  // while a query waits, but here it would later report a timeout for a transaction that has
  // ended.
  peer.DecodeReply(WithCrc("01 07 00 00 00 00"));
  EXPECT_FALSE(rig.timer->Enabled());
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
}

// Replies that cannot be decoded: a failure with no event and the status as it was.
struct UndecodableCase {
  std::string name;
  Call ask;
  std::string frame;
};

class Undecodable : public ReplyDecodingTest,
                    public ::testing::WithParamInterface<UndecodableCase> {};

TEST_P(Undecodable, FailsWithoutEventOrStatusChange) {
  const UndecodableCase& c = GetParam();
  Ask(c.ask);
  // FailureOf hands back the error number of the call. Decoding directly bypasses the trap in
  // reception, which would have turned the failure into a message box.
  EXPECT_EQ(FailureOf([&] { peer.DecodeReply(Hex(c.frame)); }), kSubscriptOutOfRange);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
}

// The first frame has nothing between its code and its CRC. In the second, 3 registers need 7
// payload bytes, the count and 6 of data, and the reply brings 5.
const UndecodableCase kUndecodableCases[] = {
    {"TooShort", kAskFC03Two, "01 03 C4 0B"},
    // Registers need 2N + 1 payload bytes.
    {"FewerRegistersThanAsked", [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 3); },
     kFC03TwoReply},
    // No count remembered for the code: the register array cannot be sized, CRC or not.
    {"RegistersNeverAskedFor", [](Modbus& m) { return m.FC05_ForceSingleCoil_0X(1, 0, true); },
     "01 03 04 00 0A 01 02 00 00"},
    {"CoilsNeverAskedFor", [](Modbus& m) { return m.FC05_ForceSingleCoil_0X(1, 0, true); },
     "11 01 03 CD 6B 05 40 12"},
};

INSTANTIATE_TEST_SUITE_P(Table, Undecodable, ::testing::ValuesIn(kUndecodableCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(ReplyDecodingTest, AFailureIsShownByTheReceptionTrap) {
  Ask([](Modbus& m) { return m.FC06_PresetSingleRegister_4X(1, 1, 3); });
  Receive(Hex("01 03 04 00 0A 01 02 00"));  // eight bytes reach the threshold of a write
  // The same error as in the table above, but now it came through reception, which catches it and
  // shows one box titled with the number and OnComm.
  ASSERT_EQ(rig.desktop.boxes.size(), 1u);
  EXPECT_EQ(rig.desktop.boxes[0].title, "9 @ OnComm");
  EXPECT_TRUE(Events().empty());
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
