// tolvane run on a tcp:// port as a user runs it, against `tolvane slave --tcp`: every request
// method, the connection dropped mid-query and a reopen, port specs the command line refuses, and
// a pty that refuses RS-485 mode; and on an rfc2217:// port against `tolvane slave --rfc2217`: the
// line set as the script says, a line error the server notifies, and a server that is none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Pty.h"
#include "support/ScratchFolder.h"
#include "support/TcpRelay.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::ChildProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kProgram = std::string(TOLVANE_BINARY_DIR) + "/tolvane";

// `tolvane slave --tcp 0` (or `--rfc2217 0`) with the given options; Address() is where it
// listens.
class TcpSimulator {
 public:
  explicit TcpSimulator(std::vector<std::string> options = {}, const std::string& kind = "--tcp") {
    options.insert(options.begin(), {kProgram, "slave", kind, "0"});
    child_ = std::make_unique<ChildProcess>(options);
    const std::string tag = kind == "--tcp" ? "TCP " : "RFC2217 ";
    const auto first = child_->ReadLine();
    if (!first || first->rfind(tag + "127.0.0.1:", 0) != 0) {
      ADD_FAILURE() << "the simulator said " << first.value_or("nothing") << child_->Errors();
      return;
    }
    address_ = first->substr(tag.size());
  }
  const std::string& Address() const { return address_; }
  std::uint16_t Port() const {
    return static_cast<std::uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1)));
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::string address_;
};

struct Outcome {
  int status;
  std::string output;
  std::string errors;
};

Outcome RunScript(const std::vector<std::string>& options, const std::string& script) {
  const testing::ScratchFolder folder("run-over-tcp");
  folder.Write("script.txt", script);
  const std::string path = folder.Path("script.txt");
  std::vector<std::string> argv = {kProgram, "run"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(path);
  ChildProcess child(argv);
  const auto status = child.Wait();
  return {status.value_or(-1), child.Output(), child.Errors()};
}

TEST(RunOverTcpTest, EveryRequestMethodGivesItsEvents) {
  TcpSimulator slave({"--corrupt", "7"});
  const Outcome run = RunScript({"--com", "1=tcp://" + slave.Address()}, R"(RespondTimeOut = 500
OpenPort
FC0F_ForceMultiCoils_0X 1 0 10 [true,false,true,true,false,false,true,true,true,false]
wait
FC01_ReadCoilStatus_0X 1 0 10
wait
FC05_ForceSingleCoil_0X 1 3 false
wait
FC02_ReadInputStatus_1X 1 0 8
wait
FC10_PresetMultiRegisters_4X 1 0 3 [10,258,-1]
wait
FC16_MaskWriteRegister_4X 1 1 0x00F2 0x0025
wait
on FC03ReadHoldingRegisterRespond4X print CommStatus
FC03_ReadHoldingRegister_4X 1 0 3
wait
off FC03ReadHoldingRegisterRespond4X
FC06_PresetSingleRegister_4X 1 2 4660
wait
FC04_ReadInputRegister_3X 1 100 3
wait
DirectSendData [0x01,0x03,0x00,0x02,0x00,0x01,0x25,0xCA]
wait
FC03_ReadHoldingRegister_4X 9 0 1
wait
ClosePort
)");
  EXPECT_EQ(run.status, 0) << run.errors;
  // The seventh reply arrives damaged: the query is resent and its event reports the second
  // reply, with CommStatus still showing the query outstanding. Slave 9 keeps silent.
  EXPECT_EQ(run.output, R"(DONE OpenPort
RESULT FC0F_ForceMultiCoils_0X 1
EVENT FC0FForceMultiCoilsRespond0X TransactionID=1 CommStatus=2000 CommError=0
WAIT READY
RESULT FC01_ReadCoilStatus_0X 2
EVENT FC01ReadCoilStatusRespond0X TransactionID=2 CommStatus=2000 CommError=0 CoilsOnOff=[1,0,1,1,0,0,1,1,1,0] CoilsCount=10
WAIT READY
RESULT FC05_ForceSingleCoil_0X 3
EVENT FC05ForceSingleCoilRespond0X TransactionID=3 CommStatus=2000 CommError=0
WAIT READY
RESULT FC02_ReadInputStatus_1X 4
EVENT FC02ReadInputStatusRespond1X TransactionID=4 CommStatus=2000 CommError=0 InputData=[0,1,0,1,0,1,0,1] InputsCount=8
WAIT READY
RESULT FC10_PresetMultiRegisters_4X 5
EVENT FC10PresetMultiRegistersRespond4X TransactionID=5 CommStatus=2000 CommError=0
WAIT READY
RESULT FC16_MaskWriteRegister_4X 6
EVENT FC16MaskWriteRegisterRespond4X TransactionID=6 CommStatus=2000 CommError=0
WAIT READY
RESULT FC03_ReadHoldingRegister_4X 7
EVENT FC03ReadHoldingRegisterRespond4X TransactionID=7 CommStatus=2000 CommError=0 RegisterData=[10,7,-1] RegistersCount=3
VALUE CommStatus 2002
WAIT READY
RESULT FC06_PresetSingleRegister_4X 8
EVENT FC06PresetSingleRegisterRespond4X TransactionID=8 CommStatus=2000 CommError=0
WAIT READY
RESULT FC04_ReadInputRegister_3X 9
EVENT FC04ReadInputRegisterRespond3X TransactionID=9 CommStatus=2000 CommError=0 RegisterData=[100,101,102] RegistersCount=3
WAIT READY
RESULT DirectSendData 10
EVENT DirectSendDataRespond TransactionID=10 CommStatus=2000 CommError=0 InputData=[1,3,2,18,52,181,51] InputByteCount=7
WAIT READY
RESULT FC03_ReadHoldingRegister_4X 11
EVENT FC03ReadHoldingRegisterRespond4X TransactionID=11 CommStatus=2010 CommError=0 RegisterData=[] RegistersCount=0
WAIT READY
DONE ClosePort
)");
}

// The query never reaches the slave: the relay ends the connection instead, by an orderly close or
// a reset. Either is the line event once, which ends the query it names; a reopen connects again
// and carries on.
TEST(RunOverTcpTest, AConnectionDroppedMidQueryIsTheLineEventOnceAndAReopenCarriesOn) {
  TcpSimulator slave;
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    testing::TcpRelay relay(slave.Port());
    relay.CutAtNextRequest(reset);
    const Outcome run = RunScript({"--com", "1=" + relay.Spec()}, R"(RespondTimeOut = 300
OpenPort
FC06_PresetSingleRegister_4X 1 4 77
wait
ClosePort
OpenPort
FC03_ReadHoldingRegister_4X 1 4 1
wait
FC06_PresetSingleRegister_4X 1 4 77
wait
FC03_ReadHoldingRegister_4X 1 4 1
wait
)");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(relay.Cuts(), 1);
    EXPECT_EQ(run.output, R"(DONE OpenPort
RESULT FC06_PresetSingleRegister_4X 1
EVENT CommPortEventError TransactionID=1 CommStatus=1000 CommError=1100
WAIT READY
DONE ClosePort
DONE OpenPort
RESULT FC03_ReadHoldingRegister_4X 2
EVENT FC03ReadHoldingRegisterRespond4X TransactionID=2 CommStatus=2000 CommError=0 RegisterData=[0] RegistersCount=1
WAIT READY
RESULT FC06_PresetSingleRegister_4X 3
EVENT FC06PresetSingleRegisterRespond4X TransactionID=3 CommStatus=2000 CommError=0
WAIT READY
RESULT FC03_ReadHoldingRegister_4X 4
EVENT FC03ReadHoldingRegisterRespond4X TransactionID=4 CommStatus=2000 CommError=0 RegisterData=[77] RegistersCount=1
WAIT READY
)") << relay.Transcript();
    if (!reset) {
      // Put the register back for the next round.
      RunScript({"--com", "1=tcp://" + slave.Address()},
                "OpenPort\nFC06_PresetSingleRegister_4X 1 4 0\nwait\n");
    }
  }
}

TEST(RunOverTcpTest, BadPortSpecsAreABadCommandLineNamingTheOption) {
  const struct {
    const char* assignment;
    const char* error;
  } cases[] = {
      {"1=/dev/ttyS0,bogus", "--com 1=/dev/ttyS0,bogus: unknown option 'bogus'"},
      {"1=/dev/ttyS0,gap=fast", "--com 1=/dev/ttyS0,gap=fast: gap: 'fast' is not auto"},
      {"1=/dev/ttyS0,gap=0,gap=0", "gap: given twice"},
      {"1=tcp://127.0.0.1:502,rs485", "rs485: applies to devices, not to tcp:// ports"},
      {"1=/dev/ttyS0,connect_timeout=9", "connect_timeout: applies to tcp:// and rfc2217://"},
      {"1=/dev/ttyS0,rts_after=1", "rts_after: needs rs485"},
      {"2=tcp://127.0.0.1", "--com 2=tcp://127.0.0.1: tcp://127.0.0.1: the port is missing"},
      {"1=tcp://[::1:5", "an IPv6 address needs its closing ']'"},
      {"1=serial://x", "unknown kind of port 'serial://'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    ChildProcess child({kProgram, "run", "--com", c.assignment, "-"});
    EXPECT_EQ(child.Wait(), 2);
    EXPECT_THAT(child.Errors(), StartsWith("tolvane run: --com "));
    EXPECT_THAT(child.Errors(), HasSubstr(c.error));
    EXPECT_EQ(std::count(child.Errors().begin(), child.Errors().end(), '\n'), 1) << child.Errors();
    EXPECT_EQ(child.Output(), "");
  }
}

// A pty has no RS-485 mode: OpenPort fails with 8010 naming the reason, and the same device
// opens without the option. gap=0 drops the frame gap of the rate.
TEST(RunOverTcpTest, APtyRefusesRs485AtOpenPortAndOpensWithoutIt) {
  testing::Pty line;
  const std::string device = line.SlavePath();
  const Outcome run =
      RunScript({"--com", "1=" + device + ",rs485,rts_before=1", "--com", "2=" + device + ",gap=0"},
                "OpenPort\ninspect\nCommPort = COM2\nOpenPort\ninspect\nClosePort\n");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "MSGBOX 48 \"8010 @ OpenPort\" \"Device not available: " + device +
                            ": the driver has no RS-485 mode: Inappropriate ioctl for device\"\n"
                            "DONE OpenPort\n"
                            "SERIAL PortOpen=0 CommPort=1 Settings=\"9600,E,7,1\" RThreshold=0 "
                            "InputMode=1\nTIMER Enabled=0 Interval=500\n"
                            "DONE OpenPort\n"
                            "SERIAL PortOpen=1 CommPort=2 Settings=\"9600,E,7,1\" RThreshold=0 "
                            "InputMode=1\nTIMER Enabled=0 Interval=500\n"
                            "DONE ClosePort\n");
}

// OpenPort returns at once; the connection that cannot be made is the line event once, its reason
// one line on standard error. A query sent meanwhile waited in the port's queue on its own reply
// clock: the line event ends it; with a shorter RespondTimeOut its timeout comes first, and the
// control takes no notice of the line event, as of anything after a timeout, but the reason still
// reaches standard error.
TEST(RunOverTcpTest, AConnectionThatCannotBeMadeIsTheLineEventOnceAndItsReasonOnStandardError) {
  testing::LoopbackListener closed;
  const std::string refused = closed.Spec();
  closed.Close();
  testing::LoopbackListener full(0);
  const testing::LoopbackConnection filler(full.Port());
  const struct {
    const char* name;
    std::string spec;
    std::string script;
    std::string output;
    std::string errors;
  } cases[] = {
      {"refused", refused,
       "RespondTimeOut = 2000\nOpenPort\nFC03_ReadHoldingRegister_4X 1 0 1\nwait\n"
       "print CommStatus\nFC03_ReadHoldingRegister_4X 1 0 1\n",
       "DONE OpenPort\n"
       "RESULT FC03_ReadHoldingRegister_4X 1\n"
       "EVENT CommPortEventError TransactionID=1 CommStatus=1000 CommError=1100\n"
       "WAIT READY\n"
       "VALUE CommStatus 1000\n"
       "MSGBOX 48 \"8010 @ SendQuery\" \"Device not available: " +
           refused +
           ": Connection refused\"\n"
           "RESULT FC03_ReadHoldingRegister_4X 0\n",
       "tolvane: " + refused + ": Connection refused\n"},
      {"not in time, the query's clock first", full.Spec() + ",connect_timeout=300",
       "RespondTimeOut = 100\nOpenPort\nFC03_ReadHoldingRegister_4X 1 0 1\nwait\nsleep 400\n",
       "DONE OpenPort\n"
       "RESULT FC03_ReadHoldingRegister_4X 1\n"
       "EVENT FC03ReadHoldingRegisterRespond4X TransactionID=1 CommStatus=2010 CommError=0 "
       "RegisterData=[] RegistersCount=0\n"
       "WAIT READY\n"
       "SLEPT 400\n",
       "tolvane: " + full.Spec() + ": no connection within 300 ms\n"},
      {"not in time, no query", full.Spec() + ",connect_timeout=200", "OpenPort\nsleep 400\n",
       "DONE OpenPort\n"
       "EVENT CommPortEventError TransactionID=0 CommStatus=1000 CommError=1100\n"
       "SLEPT 400\n",
       "tolvane: " + full.Spec() + ": no connection within 200 ms\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = RunScript({"--com", "1=" + c.spec}, c.script);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.errors, c.errors);
  }
}

// Over RFC 2217 the script's settings are the line's: the simulator keeps and confirms them, 0xFF
// passes whole both ways, and the framing error it notifies ahead of its fourth reply is the line
// event a local device raises, the reply after it still delivered.
TEST(RunOverTcpTest, OverRfc2217TheLineIsSetAndItsErrorsAreLineEvents) {
  TcpSimulator slave({"--line-error", "4"}, "--rfc2217");
  const Outcome run = RunScript({"--com", "1=rfc2217://" + slave.Address()}, R"(RespondTimeOut = 500
BaudRate = BPS__19200
Parity = Even
DataBit = DataBit_8
StopBit = StopBit_2
OpenPort
FC10_PresetMultiRegisters_4X 1 0 3 [-1,-1,258]
wait
FC03_ReadHoldingRegister_4X 1 0 3
wait
DirectSendData [0x01,0x06,0x00,0x05,0xFF,0xFF,0x98,0x7B]
wait
FC03_ReadHoldingRegister_4X 1 5 1
wait
FC01_ReadCoilStatus_0X 1 0 8
wait
inspect
ClosePort
)");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.output, R"(DONE OpenPort
RESULT FC10_PresetMultiRegisters_4X 1
EVENT FC10PresetMultiRegistersRespond4X TransactionID=1 CommStatus=2000 CommError=0
WAIT READY
RESULT FC03_ReadHoldingRegister_4X 2
EVENT FC03ReadHoldingRegisterRespond4X TransactionID=2 CommStatus=2000 CommError=0 RegisterData=[-1,-1,258] RegistersCount=3
WAIT READY
RESULT DirectSendData 3
EVENT DirectSendDataRespond TransactionID=3 CommStatus=2000 CommError=0 InputData=[1,6,0,5,255,255,152,123] InputByteCount=8
WAIT READY
RESULT FC03_ReadHoldingRegister_4X 4
EVENT CommPortEventError TransactionID=4 CommStatus=1000 CommError=1004
EVENT FC03ReadHoldingRegisterRespond4X TransactionID=4 CommStatus=2000 CommError=0 RegisterData=[-1] RegistersCount=1
WAIT READY
RESULT FC01_ReadCoilStatus_0X 5
EVENT FC01ReadCoilStatusRespond0X TransactionID=5 CommStatus=2000 CommError=0 CoilsOnOff=[0,0,0,0,0,0,0,0] CoilsCount=8
WAIT READY
SERIAL PortOpen=1 CommPort=1 Settings="19200,E,8,2" RThreshold=6 InputMode=1
TIMER Enabled=0 Interval=500
DONE ClosePort
)");
}

// An rfc2217:// port pointed at a raw TCP port gets no answer to its option: the line event once
// and the reason on standard error, as for a connection that cannot be made.
TEST(RunOverTcpTest, OverRfc2217AServerThatSpeaksNoTelnetIsTheLineEventWithItsReason) {
  TcpSimulator raw;
  const std::string spec = "rfc2217://" + raw.Address();
  const Outcome run =
      RunScript({"--com", "1=" + spec + ",connect_timeout=300"}, "OpenPort\nsleep 500\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "DONE OpenPort\n"
            "EVENT CommPortEventError TransactionID=0 CommStatus=1000 CommError=1100\n"
            "SLEPT 500\n");
  EXPECT_EQ(run.errors, "tolvane: " + spec + ": no answer to COM-PORT-OPTION within 300 ms\n");
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
