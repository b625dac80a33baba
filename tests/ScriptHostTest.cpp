/*
 * Drives a ScriptHost with script lines and checks what it prints, what goes over the serial line
 * and when it settles. In the fixture tests the host opens a pty as port 1, and a scripted slave
 * on the master end answers from the same event loop, so requests, replies and script statements
 * all advance while that loop runs. Expected exchanges have to be queued before the statement that
 * sends the request, in the order the requests will go out. Printed lines and trace lines are
 * collected in vectors and compared as text. The last two tests use a fake loop with a manual
 * clock, to check exact timing and what is left on the loop once a host is gone.
 */
#include "host/ScriptHost.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/fake/FakeLoop.h"
#include "support/Hex.h"
#include "support/Pty.h"
#include "tolvane/codec/modModbus.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::host {
namespace {
namespace TOLVANE_TEST_FILE {

namespace fs = std::filesystem;
using testing::Hex;
using Lines = std::vector<std::string>;

// Builds a full frame from hex text. The length is taken before the frame grows by two bytes,
// because AppendCRC16 needs the length of the payload alone and puts the checksum into the new
// space. For example "01 03 00 00 00 01" becomes 01 03 00 00 00 01 84 0A.
ByteBuffer WithCrc(std::string_view hex) {
  ByteBuffer frame = Hex(hex);
  const auto n = static_cast<std::int16_t>(frame.size());
  frame.resize(frame.size() + 2);
  AppendCRC16(frame, n);
  return frame;
}

// A slave on the far end of a pty, served by the host's own message loop so that it answers while
// a statement (wait) runs the loop: each expected request gets its scripted reply (none = silence).
class ScriptedSlave {
 public:
  struct Exchange {
    ByteBuffer request;
    std::vector<ByteBuffer> replies;  // sent one after another; empty: no reply
    bool hangUp = false;              // close the line once the request arrived
  };

  // The callback captures this and the members are references, so the loop and the pty must both
  // outlive the slave.
  ScriptedSlave(EventLoop& loop, tolvane::testing::Pty& pty) : loop_(loop), pty_(pty) {
    watch_ = loop.Watch(pty.MasterFd(), EventLoop::kReadable, [this](unsigned) { OnReadable(); });
  }
  // The watch is already gone, with watch_ at 0, when an exchange hung up the line; the test keeps
  // it from being removed twice.
  ~ScriptedSlave() {
    if (watch_) loop_.Unwatch(watch_);
  }

  void Expect(Exchange exchange) { script_.push_back(std::move(exchange)); }
  bool Done() const { return script_.empty(); }
  const ByteBuffer& Unexpected() const { return received_; }

 private:
  // Collects whatever has arrived and cuts it into requests by the length of the next expected
  // one. A read may hold part of a request or several: if 5 bytes of an 8-byte request come first,
  // they stay in received_ until the other 3 arrive. Wrong bytes of the right length fail the
  // comparison, but the scripted reply is still sent so that the test goes on.
  void OnReadable() {
    std::uint8_t chunk[512];
    const ssize_t n = ::read(pty_.MasterFd(), chunk, sizeof chunk);
    if (n <= 0) return;
    received_.insert(received_.end(), chunk, chunk + n);
    while (!script_.empty() && received_.size() >= script_.front().request.size()) {
      const Exchange exchange = std::move(script_.front());
      // The exchange leaves the script before its replies are written, so Done() tells that the
      // last request has arrived, not that the host has handled the reply.
      script_.pop_front();
      const ByteBuffer got(received_.begin(),
                           received_.begin() + static_cast<long>(exchange.request.size()));
      received_.erase(received_.begin(),
                      received_.begin() + static_cast<long>(exchange.request.size()));
      EXPECT_EQ(got, exchange.request);
      for (const ByteBuffer& reply : exchange.replies) pty_.Write(reply);
      if (exchange.hangUp) {
        // The watch goes first, while its descriptor is still open. Both ends of the pty are then
        // closed, and the return skips any further exchange because there is no line left to
        // answer on.
        loop_.Unwatch(watch_);
        watch_ = 0;
        pty_.CloseMaster();
        pty_.CloseSlave();
        return;
      }
    }
  }

  EventLoop& loop_;
  tolvane::testing::Pty& pty_;
  EventLoop::Id watch_ = 0;
  std::deque<Exchange> script_;
  // Bytes not yet matched to an exchange. Once the script is empty nothing takes them out again,
  // so whatever the host sends beyond the script shows up in Unexpected().
  ByteBuffer received_;
};

class ScriptHostTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  void Start(ScriptOptions options) {
    // The old host has to be gone before the new one is built. Assigning over it would construct
    // the new host first, and two hosts would share the loop and the port for a moment.
    host_.reset();
    options.ports.Map(1, line_.SlavePath());
    host_ = std::make_unique<ScriptHost>(
        loop_, std::move(options), [this](const std::string& l) { out_.push_back(l); },
        [this](const std::string& l) { trace_.push_back(l); });
  }

  // Runs each line, with the loop running until it has run, and returns everything printed
  // meanwhile.
  Lines Run(std::initializer_list<std::string_view> lines) {
    // Output is cleared at the start of each call, so a test that calls Run twice compares the
    // lines of the second call alone. Each line is settled before the next is fed; tests that need
    // lines to queue up behind a wait call Feed themselves.
    out_.clear();
    for (std::string_view line : lines) {
      host_->Feed(line);
      EXPECT_TRUE(Settle(std::chrono::seconds(60))) << line << " did not end";
    }
    return out_;
  }

  // Runs the loop until every line fed has run or the session is over; whether it came to that
  // within the bound.
  bool Settle(std::chrono::seconds bound) {
    // A session that has quit counts as settled too, which lets a script end in the middle of a
    // statement without using up the bound.
    return loop_.RunUntil([&] { return host_->Idle() || host_->QuitRequested(); },
                          loop_.Now() + bound);
  }

  // Declaration order matters here: members are destroyed in reverse, so the host goes first, then
  // the slave, and the pty and the loop they both use go last.
  posix::EpollLoop loop_;
  tolvane::testing::Pty line_;
  ScriptedSlave slave_{loop_, line_};
  Lines out_;
  Lines trace_;
  std::unique_ptr<ScriptHost> host_;
};

const std::string kFc03Event = "EVENT FC03ReadHoldingRegisterRespond4X";

TEST_F(ScriptHostTest, ReadsRegistersAndPrintsTheEventWithDeclaredNames) {
  slave_.Expect({WithCrc("01 03 00 00 00 02"), {WithCrc("01 03 04 00 0A 01 02")}});
  // Method and property names are typed in lower case and come back in their declared spelling.
  // The reply's data bytes 00 0A 01 02 are two big-endian registers, 0x000A = 10 and 0x0102 = 258.
  // CommStatus is 2000 inside the event and reads 0 once the wait has ended.
  EXPECT_EQ(Run({"openport", "RespondTimeOut = 2000", "fc03_readholdingregister_4x 1 0 2", "wait",
                 "print commstatus"}),
            (Lines{"DONE OpenPort", "RESULT FC03_ReadHoldingRegister_4X 1",
                   kFc03Event + " TransactionID=1 CommStatus=2000 CommError=0 "
                                "RegisterData=[10,258] RegistersCount=2",
                   "WAIT READY", "VALUE CommStatus 0"}));
  EXPECT_TRUE(slave_.Done());
  EXPECT_EQ(host_->ExitStatus(), 0);
}

TEST_F(ScriptHostTest, TraceShowsEveryByteSequenceWithItsTime) {
  ScriptOptions options;
  options.trace = true;
  // Replaces the host that SetUp made, since the trace option is handed over at construction.
  Start(options);
  slave_.Expect({WithCrc("01 03 00 00 00 01"), {WithCrc("01 03 02 00 07")}});
  Run({"OpenPort", "RespondTimeOut = 2000", "FC03_ReadHoldingRegister_4X 1 0 1", "wait"});
  ASSERT_EQ(trace_.size(), 2u) << ::testing::PrintToString(trace_);
  const std::regex time("^[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} ");
  EXPECT_TRUE(std::regex_search(trace_[0], time)) << trace_[0];
  // The time stamp with its blank, as in "12:34:56.789 ", is 13 characters long, so the rest
  // begins at index 13.
  EXPECT_EQ(trace_[0].substr(13), "TX 01 03 00 00 00 01 84 0A");
  EXPECT_EQ(trace_[1].substr(13), "RX 01 03 02 00 07 F9 86");
}

TEST_F(ScriptHostTest, OnHandlersRunInOrderInsideTheEventAndSeeTheOutstandingQuery) {
  slave_.Expect({WithCrc("01 03 00 00 00 01"), {WithCrc("01 03 02 FF FF")}});
  slave_.Expect({WithCrc("01 05 00 03 FF 00"), {WithCrc("01 05 00 03 FF 00")}});
  // The first handler already sees CommStatus 2001, and the query made by the second is refused
  // with result 0, yet the third handler still runs. The refused query uses up no transaction
  // number: the next accepted one, in the second Run, gets 2. The register bytes FF FF print as -1
  // because registers are signed 16-bit values.
  EXPECT_EQ(Run({"OpenPort", "RespondTimeOut = 2000",
                 "on FC03ReadHoldingRegisterRespond4X print CommStatus",
                 "on fc03readholdingregisterrespond4x FC03_ReadHoldingRegister_4X 1 0 1 # refused",
                 "on FC03ReadHoldingRegisterRespond4X echo third",
                 "FC03_ReadHoldingRegister_4X 1 0 1", "wait"}),
            (Lines{"DONE OpenPort", "RESULT FC03_ReadHoldingRegister_4X 1",
                   kFc03Event + " TransactionID=1 CommStatus=2000 CommError=0 RegisterData=[-1] "
                                "RegistersCount=1",
                   "VALUE CommStatus 2001", "RESULT FC03_ReadHoldingRegister_4X 0", "ECHO third",
                   "WAIT READY"}));
  // off removes every handler of the event; a handler of another event still runs.
  EXPECT_EQ(Run({"off FC03ReadHoldingRegisterRespond4X",
                 "on FC05ForceSingleCoilRespond0X print CommStatus",
                 "FC05_ForceSingleCoil_0X 1 3 true", "wait"}),
            (Lines{"RESULT FC05_ForceSingleCoil_0X 2",
                   "EVENT FC05ForceSingleCoilRespond0X TransactionID=2 CommStatus=2000 CommError=0",
                   "VALUE CommStatus 2001", "WAIT READY"}));
  EXPECT_TRUE(slave_.Done());
}

TEST_F(ScriptHostTest, TimeoutEventAcceptsARequestFromItsHandler) {
  // No reply is scripted, so the query ends by its timeout of 100 ms and its event carries
  // CommStatus 2010. The handler's query is then accepted, unlike one made inside the event of a
  // successful reply. Its hex argument 0xFFFF goes out as the bytes FF FF.
  slave_.Expect({WithCrc("01 04 00 00 00 01"), {}});
  slave_.Expect({WithCrc("01 06 00 05 FF FF"), {WithCrc("01 06 00 05 FF FF")}});
  // The wait goes on through the query made inside the timeout's handler.
  const Lines out =
      Run({"OpenPort", "RespondTimeOut = 100",
           "on FC04ReadInputRegisterRespond3X FC06_PresetSingleRegister_4X 1 5 0xFFFF",
           "FC04_ReadInputRegister_3X 1 0 1", "wait"});
  ASSERT_EQ(out.size(), 6u) << ::testing::PrintToString(out);
  // A search with rfind limited to position 0 yields 0 exactly when the line starts with the text.
  // The register data after the prefix is left unchecked.
  EXPECT_EQ(out[2].rfind("EVENT FC04ReadInputRegisterRespond3X TransactionID=1 CommStatus=2010 "
                         "CommError=0 RegisterData=",
                         0),
            0u)
      << out[2];
  EXPECT_EQ(out[3], "RESULT FC06_PresetSingleRegister_4X 2");
  EXPECT_EQ(out[4],
            "EVENT FC06PresetSingleRegisterRespond4X TransactionID=2 CommStatus=2000 CommError=0");
  EXPECT_EQ(out[5], "WAIT READY");
  EXPECT_TRUE(slave_.Done());
}

TEST_F(ScriptHostTest, WaitEndsAtItsBoundWhileTheQueryIsStillOutstanding) {
  slave_.Expect({WithCrc("01 02 00 00 00 03"), {}});
  // The bound of 20 ms passes long before the reply timeout of 60000 ms, so the query is still
  // open and CommStatus reads 2001. The last wait has no bound and still reports ready, which
  // shows that after ClosePort there is no query left to wait for.
  EXPECT_EQ(Run({"OpenPort", "RespondTimeOut = 60000", "FC02_ReadInputStatus_1X 1 0 3", "wait 20",
                 "print CommStatus", "sleep 1", "ClosePort", "wait"}),
            (Lines{"DONE OpenPort", "RESULT FC02_ReadInputStatus_1X 1", "WAIT EXPIRED",
                   "VALUE CommStatus 2001", "SLEPT 1", "DONE ClosePort", "WAIT READY"}));
}

TEST_F(ScriptHostTest, ArraysTravelFromIndexZeroAndAnArrayFromOneIsAFailure) {
  slave_.Expect({WithCrc("01 10 00 00 00 02 04 00 07 FF FE"), {WithCrc("01 10 00 00 00 02")}});
  // The prefix "1:" gives the first array a lower bound of 1, and the call ends in a message box
  // and result 0 with nothing sent. The second array starts at 0 and becomes the four data bytes
  // 00 07 FF FE. It gets transaction 1, so the failed call took no number.
  EXPECT_EQ(
      Run({"OpenPort", "RespondTimeOut = 2000", "FC10_PresetMultiRegisters_4X 1 0 2 [1: 7, 8]",
           "FC10_PresetMultiRegisters_4X 1 0 2 [ 7, 0xFFFE ]", "wait"}),
      (Lines{"DONE OpenPort",
             "MSGBOX 48 \"9 @ FC10_PresetMultiRegisters_4X\" \"Subscript out of range\"",
             "RESULT FC10_PresetMultiRegisters_4X 0", "RESULT FC10_PresetMultiRegisters_4X 1",
             "EVENT FC10PresetMultiRegistersRespond4X TransactionID=1 CommStatus=2000 "
             "CommError=0",
             "WAIT READY"}));
  EXPECT_TRUE(slave_.Done());
}

TEST_F(ScriptHostTest, RawQueryDeliversBytesUnparsed) {
  // Plain Hex instead of WithCrc: the three bytes must reach the slave exactly as given, with no
  // checksum added, and the reply carries none either.
  slave_.Expect({Hex("01 02 03"), {Hex("00 FF 10")}});
  const Lines out = Run({"OpenPort", "RespondTimeOut = 2000", "DirectSendData [1,2,3]", "wait"});
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[1], "RESULT DirectSendData 1");
  EXPECT_EQ(out[2].rfind("EVENT DirectSendDataRespond TransactionID=1 CommStatus=2000 CommError=0 "
                         "InputData=[",
                         0),
            0u)
      << out[2];
  EXPECT_EQ(out.back(), "WAIT READY");
}

TEST_F(ScriptHostTest, InspectShowsWhatTheControlHandedToItsComponents) {
  slave_.Expect({WithCrc("01 01 00 00 00 0A"), {WithCrc("01 01 02 FF 03")}});
  // The threshold of 7 is the full reply length: address, function and byte count make 3, ten
  // coils need 2 data bytes, and the checksum adds 2. FF 03 holds eight set bits and then two,
  // hence ten ones. Closing the port leaves the settings, the threshold and the interval as they
  // were; PortOpen and Enabled read 0.
  EXPECT_EQ(
      Run({"inspect", "RespondTimeOut = 300", "DataBit = DataBit_8", "OpenPort",
           "FC01_ReadCoilStatus_0X 1 0 10", "inspect", "wait", "ClosePort", "inspect"}),
      (Lines{"SERIAL PortOpen=0 CommPort=1 Settings=\"9600,N,8,1\" RThreshold=0 InputMode=1",
             "TIMER Enabled=0 Interval=500", "DONE OpenPort", "RESULT FC01_ReadCoilStatus_0X 1",
             "SERIAL PortOpen=1 CommPort=1 Settings=\"9600,E,8,1\" RThreshold=7 InputMode=1",
             "TIMER Enabled=1 Interval=300",
             "EVENT FC01ReadCoilStatusRespond0X TransactionID=1 CommStatus=2000 CommError=0 "
             "CoilsOnOff=[1,1,1,1,1,1,1,1,1,1] CoilsCount=10",
             "WAIT READY", "DONE ClosePort",
             "SERIAL PortOpen=0 CommPort=1 Settings=\"9600,E,8,1\" RThreshold=7 InputMode=1",
             "TIMER Enabled=0 Interval=300"}));
}

TEST_F(ScriptHostTest, AnUnpluggedLineEndsTheQueryWithOneLineError) {
  // The third field hangs up the line as soon as the request is in. Exactly four output lines are
  // expected, so the line error is the one event of this query and no register event follows it.
  // Unlike after a good reply, CommStatus keeps its value, 1000, once the wait is over.
  slave_.Expect({WithCrc("01 03 00 00 00 01"), {}, true});
  const Lines out =
      Run({"OpenPort", "RespondTimeOut = 5000", "FC03_ReadHoldingRegister_4X 1 0 1", "wait"});
  ASSERT_EQ(out.size(), 4u) << ::testing::PrintToString(out);
  EXPECT_EQ(out[2].rfind("EVENT CommPortEventError TransactionID=1 CommStatus=1000 CommError=1", 0),
            0u)
      << out[2];
  EXPECT_EQ(out[3], "WAIT READY");
  EXPECT_EQ(Run({"print CommStatus"}), (Lines{"VALUE CommStatus 1000"}));
}

TEST_F(ScriptHostTest, BadStatementsPrintAnErrorAndTheSessionGoesOn) {
  struct Case {
    const char* line;
    const char* error;
  };
  // The numeric cases mark the edges of the argument types: 256 is one above a byte and 32768 one
  // above a signed 16-bit value. Handlers with a wait or sleep are refused when the on line itself
  // is read, before any event occurs. Where an expected text ends in a colon and a blank, the rest
  // of the message is left open.
  const Case cases[] = {
      {"Nothing = 1", "unknown property Nothing"},
      {"OpenPort = 1", "OpenPort is a method, not a property"},
      {"print Bogus", "unknown property Bogus"},
      {"print openport", "OpenPort is a method, not a property"},
      {"Frobnicate 1", "unknown method or statement Frobnicate"},
      {"RespondTimeOut 5", "RespondTimeOut is a property"},
      {"FC03_ReadHoldingRegister_4X 1 0", "FC03_ReadHoldingRegister_4X takes 3 arguments, 2 given"},
      {"FC03_ReadHoldingRegister_4X 256 0 1", "SlaveAddress: 256 does not fit VT_UI1"},
      {"FC03_ReadHoldingRegister_4X 1 0 0x1FFFF", "RegisterCount: 0x1FFFF does not fit VT_I2"},
      {"FC03_ReadHoldingRegister_4X 1 32768 1", "StartAddress: 32768 does not fit VT_I2"},
      {"FC05_ForceSingleCoil_0X 1 0 [1]", "OnOff: an array does not fit VT_BOOL"},
      {"DirectSendData 5", "OutputData: 5 is not an array"},
      {"DirectSendData [256]", "OutputData: 256 does not fit VT_ARRAY|VT_UI1"},
      {"CommStatus = 40000", "CommStatus: 40000 does not fit VT_I2"},
      {"on NoSuchEvent echo x", "unknown event NoSuchEvent"},
      {"off NoSuchEvent", "unknown event NoSuchEvent"},
      {"on FC03ReadHoldingRegisterRespond4X wait 10", "wait cannot run inside an on handler"},
      {"on FC03ReadHoldingRegisterRespond4X sleep 10", "sleep cannot run inside an on handler"},
      {"dialog ok", "no dialog is open"},
      {"save /nonexistent-dir/form.frm", "/nonexistent-dir/form.frm: "},
      {"size 1 2 3", "unexpected 3"},
  };
  // Runs alongside the host's own line count. Every case is one fed line, so the second one must
  // report "ERROR 2: ".
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ++number;
    const Lines out = Run({c.line});
    ASSERT_EQ(out.size(), 1u) << ::testing::PrintToString(out);
    const std::string prefix = "ERROR " + std::to_string(number) + ": ";
    EXPECT_EQ(out[0].rfind(prefix, 0), 0u) << out[0];
    EXPECT_NE(out[0].find(c.error), std::string::npos) << out[0];
  }
  // Nothing refused reached the control or the line.
  EXPECT_EQ(Run({"print CommStatus", "print RespondTimeOut", "echo still here"}),
            (Lines{"VALUE CommStatus 0", "VALUE RespondTimeOut 500", "ECHO still here"}));
  // No exchange was queued, so a single byte sent by the host would still be held by the slave.
  EXPECT_TRUE(slave_.Unexpected().empty());
  // One bad statement is enough to make the exit status 1, and the good lines after it do not
  // reset it.
  EXPECT_EQ(host_->ExitStatus(), 1);
}

TEST_F(ScriptHostTest, ValuesByNameHexAndBooleans) {
  // Assignments print nothing, so the six prints account for the six lines. 0xFFFF is 65535, but
  // the timeout reads back as 65500, its upper limit. Hex is taken as a bit pattern, so CommStatus
  // = 0xFFFF raises no error where decimal 40000 does, yet the property still reads 0.
  EXPECT_EQ(
      Run({"BaudRate = bps__19200", "Parity = odd", "StopBit = StopBit_2", "CommPort = COM3",
           "RespondTimeOut = 0xFFFF", "print BaudRate", "print Parity", "print StopBit",
           "print CommPort", "print RespondTimeOut", "CommStatus = 0xFFFF", "print CommStatus"}),
      (Lines{"VALUE BaudRate 7", "VALUE Parity 1", "VALUE StopBit 1", "VALUE CommPort 3",
             "VALUE RespondTimeOut 65500", "VALUE CommStatus 0"}));
  EXPECT_EQ(host_->ExitStatus(), 0);
}

TEST_F(ScriptHostTest, SizeSaveAndDialogStatements) {
  // The process id in the name keeps test processes that run at the same time from writing to each
  // other's file.
  const std::string form = (std::filesystem::temp_directory_path() /
                            ("tolvane-host-" + std::to_string(::getpid()) + ".frm"))
                               .string();
  // The requested size has no effect on the result, which is 480 by 480 here.
  EXPECT_EQ(Run({"size 100 9000", "RespondTimeOut = 1200", "Parity = None", "save " + form}),
            (Lines{"SIZE 480 480", "SAVED " + form}));
  const Lines about = Run({"About", "About", "dialog esc", "dialog close"});
  ASSERT_GE(about.size(), 4u);
  EXPECT_EQ(about[0].rfind("DIALOG LOAD caption=", 0), 0u);
  EXPECT_EQ(about[1], "DIALOG SHOW");
  EXPECT_EQ(about[2], "DONE About");
  EXPECT_EQ(about[3], "DIALOG SHOW");  // shown again, loaded once
  EXPECT_EQ(about[4], "DONE About");
  // Esc closes the dialog, so the "dialog close" after it finds none open and gives the error line
  // that follows.
  EXPECT_EQ(about[5], "DIALOG CLOSED");
  EXPECT_EQ(about[6].rfind("ERROR ", 0), 0u);

  // A fresh host reads the saved file at construction, so values that match here must have gone
  // through the file and not stayed in memory.
  ScriptOptions options;
  options.formFile = form;
  Start(options);
  EXPECT_EQ(Run({"print RespondTimeOut", "print Parity"}),
            (Lines{"VALUE RespondTimeOut 1200", "VALUE Parity 0"}));
  std::filesystem::remove(form);
}

TEST_F(ScriptHostTest, AFormThatCannotBeReadEndsTheHostBeforeAnyStatement) {
  const fs::path dir = fs::temp_directory_path();
  const std::string tooBig =
      (dir / ("tolvane-big-" + std::to_string(::getpid()) + ".frm")).string();
  const std::string notForm =
      (dir / ("tolvane-not-" + std::to_string(::getpid()) + ".frm")).string();
  // Each stream is a temporary that closes at the end of its statement, so the contents are on
  // disk before a host opens the file.
  std::ofstream(tooBig) << "# tolvane form 1\nBaudRate = 5\nCommStatus = 70000\n";
  std::ofstream(notForm) << "hello\n";
  struct Case {
    std::string file;
    std::string line;  // the whole ERROR line, or its start when it ends in ": "
  };
  const Case cases[] = {
      {"/nonexistent/form.frm", "ERROR /nonexistent/form.frm: "},
      {tooBig, "ERROR " + tooBig + ": CommStatus: value 70000 does not fit"},
      {notForm, "ERROR " + notForm + ": not a form file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScriptOptions options;
    options.formFile = c.file;
    // Start does not clear the output, and the constructor already prints the error. Without this
    // the line of the previous case would still be there and the count would be 2.
    out_.clear();
    Start(options);
    ASSERT_EQ(out_.size(), 1u) << ::testing::PrintToString(out_);
    if (c.line.ends_with(": ")) {
      EXPECT_EQ(out_[0].rfind(c.line, 0), 0u) << out_[0];
    } else {
      EXPECT_EQ(out_[0], c.line);
    }
    // No line was fed: the failed load alone ends the session, and the exit status is 1, where a
    // plain quit gives 0.
    EXPECT_TRUE(host_->QuitRequested());
    EXPECT_EQ(host_->ExitStatus(), 1);
  }
  fs::remove(tooBig);
  fs::remove(notForm);
}

TEST_F(ScriptHostTest, QuitEndsTheScript) {
  Run({"quit"});
  EXPECT_TRUE(host_->QuitRequested());
  EXPECT_EQ(host_->ExitStatus(), 0);
}

// A quit inside a handler ends the statement that is running the loop: nothing after it prints.
TEST_F(ScriptHostTest, QuitInsideAHandlerEndsTheRunningSleepOrWait) {
  for (const char* loopStatement : {"sleep 10000", "wait 10000"}) {
    SCOPED_TRACE(loopStatement);
    // The previous round's host has quit and runs no more lines, so each round needs a new one.
    // The slave and the pty carry over.
    Start({});
    slave_.Expect({WithCrc("01 03 00 00 00 01"), {WithCrc("01 03 02 00 2A")}});
    // Neither SLEPT nor WAIT READY may follow the event. The slave answers at once, so the quit
    // comes well within the 10000 ms of either statement.
    EXPECT_EQ(Run({"OpenPort", "on FC03ReadHoldingRegisterRespond4X quit",
                   "FC03_ReadHoldingRegister_4X 1 0 1", loopStatement}),
              (Lines{"DONE OpenPort", "RESULT FC03_ReadHoldingRegister_4X 1",
                     kFc03Event + " TransactionID=1 CommStatus=2000 CommError=0 "
                                  "RegisterData=[42] RegistersCount=1"}));
    EXPECT_TRUE(host_->QuitRequested());
    EXPECT_TRUE(slave_.Done());
  }
}

// An exception reply that reaches the threshold of a read of no coils completes the query with
// no event at all: the wait still ends on it, long before its bound.
TEST_F(ScriptHostTest, AWaitEndsOnAStatusChangeThatRaisesNoEvent) {
  // With its checksum the exception reply is 5 bytes long, and so is the normal frame when it
  // holds no data bytes, which is why it meets the threshold.
  slave_.Expect({WithCrc("01 01 00 00 00 00"), {WithCrc("01 81 02")}});
  out_.clear();
  for (const char* line : {"OpenPort", "RespondTimeOut = 60000", "FC01_ReadCoilStatus_0X 1 0 0",
                           "wait 600000", "print CommStatus"}) {
    host_->Feed(line);
  }
  // The 10 seconds are far below both the 60000 ms reply timeout and the 600000 ms bound of the
  // wait, so settling in time proves that neither of them ended it.
  ASSERT_TRUE(Settle(std::chrono::seconds(10))) << ::testing::PrintToString(out_);
  EXPECT_EQ(out_, (Lines{"DONE OpenPort", "RESULT FC01_ReadCoilStatus_0X 1", "WAIT READY",
                         "VALUE CommStatus 0"}));
  EXPECT_TRUE(slave_.Done());
}

// Lines that come while a wait holds the script back run after it, in the order fed and with
// their own line numbers; the driver is told once, when the last of them has run.
TEST_F(ScriptHostTest, LinesFedDuringAWaitRunAfterItInOrder) {
  slave_.Expect({WithCrc("01 03 00 00 00 01"), {WithCrc("01 03 02 00 2A")}});
  int settled = 0;
  host_->OnSettled([&] { ++settled; });
  out_.clear();
  for (const char* line : {"OpenPort", "RespondTimeOut = 2000", "FC03_ReadHoldingRegister_4X 1 0 1",
                           "wait", "echo first", "print CommStatus"}) {
    host_->Feed(line);
  }
  // Checked before the loop has run: Feed itself executes lines until the wait, and the two lines
  // behind it are kept.
  EXPECT_EQ(out_, (Lines{"DONE OpenPort", "RESULT FC03_ReadHoldingRegister_4X 1"}));
  EXPECT_FALSE(host_->Idle());
  // More while it still waits: from a handler of the loop, as a reader of the input feeds them.
  loop_.Post([&] {
    host_->Feed("bogus");
    host_->Feed("echo last");
  });
  ASSERT_TRUE(Settle(std::chrono::seconds(10)));
  EXPECT_EQ(out_, (Lines{"DONE OpenPort", "RESULT FC03_ReadHoldingRegister_4X 1",
                         kFc03Event + " TransactionID=1 CommStatus=2000 CommError=0 "
                                      "RegisterData=[42] RegistersCount=1",
                         "WAIT READY", "ECHO first", "VALUE CommStatus 0",
                         "ERROR 7: unknown method or statement bogus", "ECHO last"}));
  // The notice may come after the host is already idle, so the loop has to run on for it. The few
  // milliseconds after that give a second, wrong notice time to show up.
  EXPECT_TRUE(loop_.RunUntil([&] { return settled > 0; }, loop_.Now() + std::chrono::seconds(5)));
  loop_.RunFor(std::chrono::milliseconds(5));
  EXPECT_EQ(settled, 1);
}

// A quit inside a handler during a sleep ends the session there: the sleep's line, the lines
// kept behind it, lines fed later and events that come later print nothing.
TEST_F(ScriptHostTest, QuitInsideAHandlerDuringASleepDropsEverythingAfterIt) {
  slave_.Expect({WithCrc("01 04 00 00 00 01"), {}});
  slave_.Expect({WithCrc("01 06 00 05 00 07"), {WithCrc("01 06 00 05 00 07")}});
  bool settled = false;
  host_->OnSettled([&] { settled = true; });
  out_.clear();
  // The quit handler is registered first, yet the second handler of the same event still runs and
  // its query gets result 2. Quitting lets the handlers of the current event finish and drops what
  // comes after them.
  for (const char* line :
       {"OpenPort", "RespondTimeOut = 100", "on FC04ReadInputRegisterRespond3X quit",
        "on FC04ReadInputRegisterRespond3X FC06_PresetSingleRegister_4X 1 5 7",
        "FC04_ReadInputRegister_3X 1 0 1", "sleep 600000", "echo never"}) {
    host_->Feed(line);
  }
  ASSERT_TRUE(Settle(std::chrono::seconds(10)));
  EXPECT_TRUE(host_->QuitRequested());
  host_->Feed("echo fed after quit");
  // The query the second handler made is answered; its event is not printed.
  EXPECT_TRUE(loop_.RunUntil([&] { return settled && slave_.Done(); },
                             loop_.Now() + std::chrono::seconds(5)));
  // Time for the answer to reach the host, so that an event printed by mistake would be counted
  // below.
  loop_.RunFor(std::chrono::milliseconds(20));
  ASSERT_EQ(out_.size(), 4u) << ::testing::PrintToString(out_);
  EXPECT_EQ(out_[1], "RESULT FC04_ReadInputRegister_3X 1");
  EXPECT_EQ(
      out_[2].rfind("EVENT FC04ReadInputRegisterRespond3X TransactionID=1 CommStatus=2010", 0), 0u)
      << out_[2];
  EXPECT_EQ(out_[3], "RESULT FC06_PresetSingleRegister_4X 2");
  EXPECT_EQ(host_->ExitStatus(), 0);
}

// The host needs nothing of the loop but the interface: on the fake loop the script runs on the
// manual clock alone, a sleep and a wait's bound as timers, the reply timeout as the control's.
TEST(ScriptHostOnAnyLoop, RunsOnTheFakeLoopsClock) {
  using std::chrono::milliseconds;
  fake::FakeLoop loop;
  tolvane::testing::Pty line;  // nothing answers: the query can only time out
  Lines out;
  ScriptOptions options;
  options.ports.Map(1, line.SlavePath());
  ScriptHost host(loop, options, [&](const std::string& l) { out.push_back(l); });
  int settled = 0;
  host.OnSettled([&] { ++settled; });
  // On the manual clock the sleep ends at 1000 ms and the query starts there. The bounded wait
  // expires at 1100 ms and the reply timeout falls due at 1300 ms, which is why the clock is moved
  // by 999, 1, 100 and 200.
  for (const char* text : {"echo a", "sleep 1000", "echo b", "OpenPort", "RespondTimeOut = 300",
                           "FC03_ReadHoldingRegister_4X 1 0 1", "wait 100", "print CommStatus",
                           "wait", "print CommStatus", "sleep 0", "echo c"}) {
    host.Feed(text);
  }
  EXPECT_EQ(out, (Lines{"ECHO a"}));
  loop.Advance(milliseconds(999));
  EXPECT_EQ(out, (Lines{"ECHO a"}));
  loop.Advance(milliseconds(1));
  EXPECT_EQ(out, (Lines{"ECHO a", "SLEPT 1000", "ECHO b", "DONE OpenPort",
                        "RESULT FC03_ReadHoldingRegister_4X 1"}));
  out.clear();
  loop.Advance(milliseconds(100));
  EXPECT_EQ(out, (Lines{"WAIT EXPIRED", "VALUE CommStatus 2001"}));
  EXPECT_FALSE(host.Idle());
  out.clear();
  loop.Advance(milliseconds(200));
  // The timeout at 1300 ms ends the unbounded wait, and the remaining lines run in the same step:
  // "sleep 0" needs no further advance of the clock.
  EXPECT_EQ(out, (Lines{kFc03Event + " TransactionID=1 CommStatus=2010 CommError=0 "
                                     "RegisterData=[] RegistersCount=0",
                        "WAIT READY", "VALUE CommStatus 2010", "SLEPT 0", "ECHO c"}));
  EXPECT_TRUE(host.Idle());
  EXPECT_EQ(settled, 1);
  // The ended wait left no timer of its own behind.
  EXPECT_FALSE(loop.NextDue().has_value());
}

// A host destroyed while it sleeps, or with its notice still posted, leaves nothing on the loop
// that would run into it.
TEST(ScriptHostOnAnyLoop, ADestroyedHostLeavesNothingBehindOnTheLoop) {
  fake::FakeLoop loop;
  Lines out;
  int settled = 0;
  // The two cases leave different things pending at destruction: the sleep its timer, the quit its
  // settled notice.
  for (const char* last : {"sleep 1000", "quit"}) {
    SCOPED_TRACE(last);
    auto host = std::make_unique<ScriptHost>(loop, ScriptOptions{},
                                             [&](const std::string& l) { out.push_back(l); });
    host->OnSettled([&] { ++settled; });
    host->Feed(last);
    host.reset();
    // Two seconds go past the end of the 1000 ms sleep, so a timer left behind would fire here and
    // call into the destroyed host.
    loop.Advance(std::chrono::seconds(2));
    EXPECT_FALSE(loop.NextDue().has_value());
  }
  EXPECT_TRUE(out.empty()) << ::testing::PrintToString(out);
  EXPECT_EQ(settled, 0);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::host
