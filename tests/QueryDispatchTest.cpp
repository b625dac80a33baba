// Sending a query: DirectSendData and SendQuery, what they refuse, what they leave behind when
// they fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/ControlRig.h"
#include "support/Hex.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::ControlRig;
using ::testing::ElementsAre;
using testing::Hex;
using ::testing::IsEmpty;

// The lower bound sets the index of the first byte, which is how tests place or remove element 0:
// Frame("09 01 02", -1) has 01 at index 0, while a bound of 1 leaves the array without an element
// 0.
HostArray<std::uint8_t> Frame(const char* hex, long lowerBound = 0) {
  return HostArray<std::uint8_t>(Hex(hex), lowerBound);
}

class QueryDispatch : public ::testing::Test {
 protected:
  // The 700 ms timeout set here lets a test recognise the control's own timer by its due time.
  void SetUp() override { rig.OpenWithTimeout(700); }
  ControlRig rig;
};

TEST(QueryDispatchStatus, RefusesWhileAQueryIsOutstandingAndTouchesNothing) {
  for (std::int16_t busy : {kStatusWaiting, kStatusResent}) {
    SCOPED_TRACE(busy);
    ControlRig rig;
    rig.OpenWithTimeout();
    rig.Peer().SeedTransactionID(41);
    // The busy status is planted through the peer and no query is really sent, so an empty output
    // list and a stopped timer afterwards prove that the refused call did nothing.
    rig.Peer().SetStatus(busy, 0);
    // These two bytes sit in the receive buffer before the call. A send that got as far as
    // emptying the buffer would lose them, and the checks on inputReads and Waiting would fail.
    rig.line.Deliver(Hex("AA BB"));
    rig.loop.RunPending();
    EXPECT_EQ(rig.control->DirectSendData(Frame("01 02 03")), 0);
    EXPECT_THAT(rig.serial->outputs, IsEmpty());
    EXPECT_EQ(rig.serial->inputReads, 0);
    EXPECT_EQ(rig.serial->Waiting(), Hex("AA BB"));
    EXPECT_THAT(rig.serial->thresholds, IsEmpty());
    EXPECT_FALSE(rig.timer->Enabled());
    EXPECT_EQ(rig.Peer().TransactionID(), 41);
    EXPECT_EQ(rig.control->CommStatus(), busy);
    EXPECT_THAT(rig.desktop.boxes, IsEmpty());
  }
}

TEST(QueryDispatchStatus, AcceptsInEveryOtherStatusAndSendsTheBytesUnchanged) {
  for (std::int16_t status : {kStatusReady, kStatusGaveUp, kStatusTimedOut, kStatusLineError,
                              static_cast<std::int16_t>(8)}) {
    SCOPED_TRACE(status);
    ControlRig rig;
    rig.OpenWithTimeout(700);
    rig.Peer().SeedTransactionID(9);
    // The line error starts with a nonzero error number, so the later check for 0 shows that
    // sending clears it rather than finding it clear.
    rig.Peer().SetStatus(status, status == kStatusLineError ? 1004 : 0);
    // The return value is the new transaction number: seeded with 9, the accepted query gets 10.
    EXPECT_EQ(rig.control->DirectSendData(Frame("01 03 00 00 00 0A")), 10);
    // No CRC is added: the bytes go out as the host gave them.
    EXPECT_THAT(rig.serial->outputs, ElementsAre(Hex("01 03 00 00 00 0A")));
    EXPECT_EQ(rig.line.Sent(), Hex("01 03 00 00 00 0A"));
    EXPECT_EQ(rig.Peer().LastQuery(), Hex("01 03 00 00 00 0A"));
    // The frame's second byte is 03, yet no function is recorded, because DirectSendData does not
    // read a code out of the raw bytes.
    EXPECT_EQ(rig.Peer().PendingFunction(), 0);
    EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
    EXPECT_EQ(rig.control->CommError(), 0);
    EXPECT_THAT(rig.serial->thresholds, ElementsAre(1));
    EXPECT_TRUE(rig.timer->Enabled());
    // The loop's clock stands still during the call, so the due time can be compared exactly.
    EXPECT_EQ(rig.loop.NextDue(), rig.loop.Now() + std::chrono::milliseconds(700));
  }
}

TEST_F(QueryDispatch, AOneByteFrameIsSentAndKept) {
  EXPECT_EQ(rig.control->DirectSendData(Frame("7F")), 1);
  EXPECT_THAT(rig.serial->outputs, ElementsAre(Hex("7F")));
  EXPECT_EQ(rig.Peer().LastQuery(), Hex("7F"));
}

TEST_F(QueryDispatch, BytesWaitingBeforeTheQueryAreNeverDelivered) {
  rig.line.Deliver(Hex("EE EE EE"));
  rig.loop.RunPending();  // read into the buffer; no threshold yet, so no notice
  ASSERT_EQ(rig.control->DirectSendData(Frame("01")), 1);
  rig.line.Deliver(Hex("02 03"));
  rig.loop.RunPending();
  // One event holding just 02 03 shows that the three EE bytes were thrown away when the query
  // went out. Had they stayed, they would have come first in the data.
  ASSERT_EQ(rig.events.events.size(), 1u);
  EXPECT_THAT(rig.events.events[0].data, ElementsAre(0x02, 0x03));
}

TEST_F(QueryDispatch, AnArrayFromIndexMinusOneSendsAsGivenAndKeepsFromIndexZero) {
  // Output gets the array whole, while the kept copy starts at index 0 and so loses the byte at
  // -1. A resend from that copy would carry 01 02, not 09 01 02.
  EXPECT_EQ(rig.control->DirectSendData(Frame("09 01 02", -1)), 1);
  EXPECT_THAT(rig.serial->outputs, ElementsAre(Hex("09 01 02")));
  EXPECT_EQ(rig.Peer().LastQuery(), Hex("01 02"));
}

// Every failure inside SendQuery: one message box titled for SendQuery, the call returns 0 and
// the status stays; the receive buffer has been emptied by then.
TEST(QueryDispatchFailure, IsTrappedInSendQueryAndKeepsTheStatus) {
  // Each case arms its own fault after a good first query. replacesLastQuery tells whether the
  // fault strikes after the new frame was already stored as the last query.
  struct Case {
    const char* what;
    HostArray<std::uint8_t> frame;
    std::function<void(fake::FakeSerial&)> arm;
    std::string title;
    bool replacesLastQuery;
  };
  const auto nothing = [](fake::FakeSerial&) {};
  // The number in a title is the error raised. 32768 bytes is one more than a signed 16-bit
  // integer can hold. The first three cases fail before the new frame is kept; a refused output
  // fails after it.
  const Case cases[] = {
      {"empty frame", HostArray<std::uint8_t>(), nothing, "9 @ SendQuery", false},
      {"no element 0", Frame("01 02 03", 1), nothing, "9 @ SendQuery", false},
      {"32768 bytes", HostArray<std::uint8_t>(ByteBuffer(32768, 0x11)), nothing, "6 @ SendQuery",
       false},
      {"output refused", Frame("01 02 03"),
       [](fake::FakeSerial& s) { s.FailNext("Output", RuntimeFailure(8020, "Write failed")); },
       "8020 @ SendQuery", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlRig rig;
    rig.OpenWithTimeout();
    // This query succeeds and sets the baseline for the checks below: last query 05 06,
    // transaction number 1, one recorded output and one threshold of 1.
    ASSERT_EQ(rig.control->DirectSendData(Frame("05 06")), 1);
    // Without this the status would still be waiting, and the second call would be turned away
    // before it reached SendQuery.
    rig.Peer().SetStatus(kStatusGaveUp, 0);
    rig.Arrive(Hex("AA"));
    c.arm(*rig.serial);
    // Switched off by hand so that the check at the end can tell whether the failed send started
    // it.
    rig.timer->Enabled(false);

    EXPECT_EQ(rig.control->DirectSendData(c.frame), 0);
    ASSERT_EQ(rig.desktop.boxes.size(), 1u);
    EXPECT_EQ(rig.desktop.boxes[0].title, c.title);
    EXPECT_EQ(rig.desktop.boxes[0].style, 48);
    EXPECT_EQ(rig.control->CommStatus(), kStatusGaveUp);
    // Still the number of the first query: a send that fails uses none up.
    EXPECT_EQ(rig.Peer().TransactionID(), 1);
    EXPECT_THAT(rig.serial->Waiting(), IsEmpty());
    EXPECT_EQ(rig.Peer().LastQuery(), c.replacesLastQuery ? Hex("01 02 03") : Hex("05 06"));
    EXPECT_EQ(rig.serial->outputs.size(), 1u);
    EXPECT_FALSE(rig.timer->Enabled());
    // The single entry comes from the first query, so the failed one never got as far as setting
    // the threshold.
    EXPECT_THAT(rig.serial->thresholds, ElementsAre(1));
  }
}

TEST_F(QueryDispatch, SendingOnAClosedPortFailsInSendQuery) {
  rig.control->ClosePort();
  EXPECT_EQ(rig.control->DirectSendData(Frame("01")), 0);
  ASSERT_EQ(rig.desktop.boxes.size(), 1u);
  EXPECT_EQ(rig.desktop.boxes[0].title, "8018 @ SendQuery");
  // The message names Input, since reading the receive buffer empty is the first use of the port
  // that fails, ahead of any output.
  EXPECT_EQ(rig.desktop.boxes[0].text, "Operation valid only when the port is open: Input");
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
}

TEST_F(QueryDispatch, AFailureAfterSendingReturnsTheNumberAndTheQueryStaysOutstanding) {
  // The threshold is set after the bytes have gone out, back in DirectSendData. The host therefore
  // sees a message box and still gets transaction number 1, with the query waiting for its reply.
  rig.serial->FailNext("RThreshold", RuntimeFailure(380, "Invalid property value"));
  EXPECT_EQ(rig.control->DirectSendData(Frame("01")), 1);
  ASSERT_EQ(rig.desktop.boxes.size(), 1u);
  EXPECT_EQ(rig.desktop.boxes[0].title, "380 @ DirectSendData");
  EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
  EXPECT_THAT(rig.serial->outputs, ElementsAre(Hex("01")));
}

TEST_F(QueryDispatch, SendQueryRefusesOnlyWhileWaiting) {
  rig.Peer().SetStatus(kStatusWaiting, 0);
  EXPECT_FALSE(rig.Peer().SendQuery(3, Frame("01 03")));
  EXPECT_EQ(rig.serial->inputReads, 0);
  // A resend in progress does not stop a caller that already decided to send.
  rig.Peer().SetStatus(kStatusResent, 0);
  // Compare the first test, where DirectSendData refuses in this same status: the stricter check
  // belongs to the caller, not to SendQuery.
  EXPECT_TRUE(rig.Peer().SendQuery(3, Frame("01 03")));
  EXPECT_EQ(rig.Peer().PendingFunction(), 3);
  EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
  // SendQuery takes no number: its callers do, after it succeeded.
  EXPECT_EQ(rig.Peer().TransactionID(), 0);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
