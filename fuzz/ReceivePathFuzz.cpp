// The control on the real port core over the scripted line, driven by arbitrary interleavings of
// received byte chunks, line events, clock advances and host calls. Nothing but the control's own
// trapped failures may come of it: no exception leaves a call or a handler, CommStatus only ever
// holds a value of its table, an event's counts agree with its data, a request made while a query
// is outstanding is refused, and no query stays outstanding once its reply clock has had time to
// run out.
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "platform/fake/FakeContainer.h"
#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakeSerial.h"
#include "platform/fake/RecordingDesktop.h"
#include "platform/fake/ScriptedLine.h"
#include "tolvane/control/Modbus.h"
#include "tolvane/platform/port/LoopTimer.h"

namespace tolvane::fuzz {
namespace {

bool KnownStatus(std::int16_t status) {
  switch (status) {
    case kStatusReady:
    case kStatusWaiting:
    case kStatusResent:
    case kStatusGaveUp:
    case kStatusTimedOut:
    case kStatusLineError:
      return true;
    default:
      return status < kStatusLineError && status != kCommEventReceive;
  }
}

// The longest the reply clock can run: the largest RespondTimeOut.
constexpr std::int64_t kLongestClockMs = 65500;

class Harness;

// Checks every event as it is raised and, when told to, calls the control from inside it.
class CheckingSink : public ModbusEvents {
 public:
  explicit CheckingSink(Harness& harness) : harness_(harness) {}

  void FC01ReadCoilStatusRespond0X(std::int32_t t, std::int16_t s, std::int16_t e,
                                   const std::vector<bool>& d, std::int16_t n) override {
    Data(t, s, e, d.size(), n);
  }
  void FC02ReadInputStatusRespond1X(std::int32_t t, std::int16_t s, std::int16_t e,
                                    const std::vector<bool>& d, std::int16_t n) override {
    Data(t, s, e, d.size(), n);
  }
  void FC03ReadHoldingRegisterRespond4X(std::int32_t t, std::int16_t s, std::int16_t e,
                                        const std::vector<std::int16_t>& d,
                                        std::int16_t n) override {
    Registers(t, s, e, d.size(), n);
  }
  void FC04ReadInputRegisterRespond3X(std::int32_t t, std::int16_t s, std::int16_t e,
                                      const std::vector<std::int16_t>& d, std::int16_t n) override {
    Registers(t, s, e, d.size(), n);
  }
  void FC05ForceSingleCoilRespond0X(std::int32_t t, std::int16_t s, std::int16_t e) override {
    Outcome(t, s, e);
  }
  void FC06PresetSingleRegisterRespond4X(std::int32_t t, std::int16_t s, std::int16_t e) override {
    Outcome(t, s, e);
  }
  void FC0FForceMultiCoilsRespond0X(std::int32_t t, std::int16_t s, std::int16_t e) override {
    Outcome(t, s, e);
  }
  void FC10PresetMultiRegistersRespond4X(std::int32_t t, std::int16_t s, std::int16_t e) override {
    Outcome(t, s, e);
  }
  void FC16MaskWriteRegisterRespond4X(std::int32_t t, std::int16_t s, std::int16_t e) override {
    Outcome(t, s, e);
  }
  void DirectSendDataRespond(std::int32_t t, std::int16_t s, std::int16_t e,
                             const std::vector<std::uint8_t>& d, std::int16_t n) override {
    Require(n >= 0 && static_cast<std::size_t>(n) == d.size(),
            "InputByteCount differs from the bytes delivered");
    Require(s != kStatusGoodReply || !d.empty(), "a raw delivery of no bytes");
    Outcome(t, s, e);
  }
  void ExceptionReply(std::int32_t t, std::uint8_t function, std::uint8_t) override;
  void CommPortEventError(std::int32_t t, std::int16_t s, std::int16_t e) override {
    Require(s == kStatusLineError ? e >= kStatusLineError : (s < kStatusLineError && e == 0),
            "CommPortEventError with a status and error that do not belong together");
    Require(s != kCommEventReceive, "CommPortEventError for received data");
    Common(t);
  }

 private:
  void Data(std::int32_t t, std::int16_t s, std::int16_t e, std::size_t size, std::int16_t n) {
    if (s == kStatusGoodReply) {
      Require(n >= 0 && static_cast<std::size_t>(n) == size, "a coil count differs from its data");
    } else {
      Require(n == 0 && size == 0, "a coil give-up or timeout that carries data");
    }
    Outcome(t, s, e);
  }
  void Registers(std::int32_t t, std::int16_t s, std::int16_t e, std::size_t size, std::int16_t n) {
    if (s == kStatusGoodReply) {
      Require(n >= 0 && static_cast<std::size_t>(n) == size,
              "a register count differs from its data");
    } else {
      Require(n == 0, "a register give-up or timeout with a count");
    }
    Outcome(t, s, e);
  }
  void Outcome(std::int32_t t, std::int16_t s, std::int16_t e) {
    Require(s == kStatusGoodReply || s == kStatusGaveUp || s == kStatusTimedOut,
            "a reply event with a status no reply event carries");
    Require(e == 0, "a reply event with an error code");
    Common(t);
  }
  void Common(std::int32_t t);

  Harness& harness_;
};

class Harness {
 public:
  explicit Harness(FuzzInput& in) : in_(in), sink_(*this) {
    auto serial = std::make_unique<fake::FakeSerial>(line_);
    auto timer = std::make_unique<port::LoopTimer>(loop_);
    serial_ = serial.get();
    timer_ = timer.get();
    control_ = std::make_unique<Modbus>(std::move(serial), std::move(timer), container_, desktop_);
    control_->Advise(&sink_);
    // As a host does before its first request: without it the clock has no interval at all.
    // The same byte's top bit reads replies in steps, so that the corpus covers both ways.
    const std::uint8_t setup = in_.Byte();
    control_->RespondTimeOut(100 * (1 + setup % 20));
    control_->ExceptionRepliesEndQueries(setup >= 128);
  }

  void Run() {
    while (!in_.Done()) {
      Step();
      Check("after a step");
    }
    // However the run ended, the reply clock must end whatever is still outstanding (with no
    // host in the handlers starting the next query from inside the timeout event).
    nestedCalls = false;
    loop_.RunPending();
    loop_.Advance(std::chrono::milliseconds(kLongestClockMs + 1));
    Check("at the end");
    Require(!IsOutstanding(control_->CommStatus()),
            "a query is still outstanding after its reply clock had time to run out");
  }

  Modbus& Control() { return *control_; }
  FuzzInput& In() { return in_; }
  bool nestedCalls = false;
  std::int32_t lastTransaction = 0;

  // A request chosen by the input; returns its result.
  std::int32_t Request() {
    const std::uint8_t slave = in_.Byte();
    const std::int16_t address = in_.Int16();
    switch (in_.Byte() % 10) {
      case 0:
        return control_->FC01_ReadCoilStatus_0X(slave, address, Count());
      case 1:
        return control_->FC02_ReadInputStatus_1X(slave, address, Count());
      case 2:
        return control_->FC03_ReadHoldingRegister_4X(slave, address, Count());
      case 3:
        return control_->FC04_ReadInputRegister_3X(slave, address, Count());
      case 4:
        return control_->FC05_ForceSingleCoil_0X(slave, address, in_.Byte() & 1);
      case 5:
        return control_->FC06_PresetSingleRegister_4X(slave, address, in_.Int16());
      case 6: {
        const std::int16_t count = Count();
        return control_->FC0F_ForceMultiCoils_0X(slave, address, count, Coils());
      }
      case 7: {
        const std::int16_t count = Count();
        return control_->FC10_PresetMultiRegisters_4X(slave, address, count, Registers());
      }
      case 8:
        return control_->FC16_MaskWriteRegister_4X(slave, address, in_.Int16(), in_.Int16());
      default:
        return control_->DirectSendData(Raw());
    }
  }

 private:
  void Step() {
    switch (in_.Byte() % 12) {
      case 0:  // bytes arrive
        line_.Deliver(in_.Bytes(in_.Byte()));
        break;
      case 1:  // a flood: more than any reply
        line_.Deliver(std::vector<std::uint8_t>(1000u * (1 + in_.Byte() % 40), in_.Byte()));
        break;
      case 2:  // a line event or line error
        line_.RaiseEvent(LineCode());
        break;
      case 3:
        loop_.RunPending();
        break;
      case 4:  // time passes: the reply clock may run out
        loop_.Advance(std::chrono::milliseconds(10 * static_cast<std::int64_t>(in_.Word())));
        break;
      case 5:
      case 6: {
        const std::int16_t before = control_->CommStatus();
        const std::int32_t result = Request();
        Require(result >= 0 && result <= kLastTransactionID, "a transaction number out of range");
        if (IsOutstanding(before))
          Require(result == 0, "a request accepted while one was outstanding");
        if (result != 0) lastTransaction = result;
        break;
      }
      case 7:
        control_->OpenPort();
        break;
      case 8:
        control_->ClosePort();
        break;
      case 9:
        Property();
        break;
      case 10:
        Fault();
        break;
      default:
        nestedCalls = !nestedCalls;
        break;
    }
  }

  void Check(const char* when) {
    const std::int16_t status = control_->CommStatus();
    if (!KnownStatus(status)) {
      Broken(std::string("CommStatus ") + std::to_string(status) + " is in no table, " + when);
    }
    Require(status == kStatusLineError || control_->CommError() == 0,
            "CommError set outside a line error");
    // Between handlers, a query outstanding always has its reply clock running.
    Require(!IsOutstanding(status) || timer_->Enabled(),
            "a query is outstanding with its reply clock stopped");
  }

  std::int16_t Count() {
    // Mostly the counts hosts use, sometimes anything at all.
    const std::uint8_t pick = in_.Byte();
    if (pick < 200) return static_cast<std::int16_t>(pick % 130);
    return in_.Int16();
  }
  HostArray<bool> Coils() {
    std::vector<bool> values;
    for (std::uint8_t b : in_.Bytes(in_.Byte())) values.push_back(b & 1);
    return HostArray<bool>(values, in_.Byte() % 2);
  }
  HostArray<std::int16_t> Registers() {
    std::vector<std::int16_t> values(in_.Byte());
    for (auto& v : values) v = in_.Int16();
    return HostArray<std::int16_t>(values, in_.Byte() % 2);
  }
  HostArray<std::uint8_t> Raw() {
    const std::uint8_t pick = in_.Byte();
    if (pick == 255) return HostArray<std::uint8_t>(std::vector<std::uint8_t>(32768, 0x5A));
    if (pick == 254) return HostArray<std::uint8_t>(std::vector<std::uint8_t>(32767, 0xA5));
    return HostArray<std::uint8_t>(in_.Bytes(pick), in_.Byte() % 2);
  }
  std::int16_t LineCode() {
    switch (in_.Byte() % 4) {
      case 0:
        return static_cast<std::int16_t>(1 + in_.Byte() % 10);  // the usual line events
      case 1:
        return static_cast<std::int16_t>(1000 + in_.Byte() % 101);  // line errors
      case 2:
        return kCommEventReceive;  // a receive notice, perhaps with nothing waiting
      default:
        return in_.Int16();
    }
  }
  void Property() {
    switch (in_.Byte() % 7) {
      case 0:
        control_->RespondTimeOut(in_.Int32());
        break;
      case 1:
        control_->CommPort(static_cast<EnumCommPort>(in_.Int32()));
        break;
      case 2:
        control_->BaudRate(static_cast<EnumBaudRate>(in_.Int32()));
        break;
      case 3:
        control_->Parity(static_cast<EnumParity>(in_.Int32()));
        break;
      case 4:
        control_->DataBit(static_cast<EnumDataBit>(in_.Int32()));
        break;
      case 5:
        control_->StopBit(static_cast<EnumStopBit>(in_.Int32()));
        break;
      default:
        control_->CommStatus(in_.Int16());
        control_->CommError(in_.Int16());
        break;
    }
  }
  void Fault() {
    static const char* const kMembers[] = {"CommPort",   "PortOpen", "PortOpen read",
                                           "RThreshold", "Settings", "Output",
                                           "Input",      "CommID",   "InputMode"};
    const char* member = kMembers[in_.Byte() % std::size(kMembers)];
    serial_->FailNext(member, RuntimeFailure(8000 + in_.Byte(), std::string(member) + " refused"));
  }

  FuzzInput& in_;
  fake::FakeLoop loop_;
  fake::ScriptedLine line_{loop_};
  fake::FakeContainer container_;
  fake::RecordingDesktop desktop_;
  CheckingSink sink_;
  fake::FakeSerial* serial_ = nullptr;
  port::LoopTimer* timer_ = nullptr;
  std::unique_ptr<Modbus> control_;
};

void CheckingSink::ExceptionReply(std::int32_t t, std::uint8_t function, std::uint8_t) {
  Require(harness_.Control().ExceptionRepliesEndQueries(),
          "an exception notice the host never asked for");
  Require(function < 0x80, "an exception notice with the exception bit still set");
  Common(t);
}

void CheckingSink::Common(std::int32_t t) {
  Require(t >= 0 && t <= kLastTransactionID, "an event with a transaction number out of range");
  Require(t == harness_.lastTransaction || harness_.lastTransaction == 0,
          "an event for another transaction than the latest");
  const std::int16_t status = harness_.Control().CommStatus();
  Require(KnownStatus(status), "CommStatus outside its table inside an event");
  if (!harness_.nestedCalls) return;
  // A host acting from inside the event: refused while the query still shows as outstanding.
  const std::int32_t result = harness_.Request();
  if (IsOutstanding(status)) Require(result == 0, "a request from inside an event was accepted");
  if (result != 0) harness_.lastTransaction = result;
}

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::FuzzInput in(data, size);
  try {
    tolvane::fuzz::Harness(in).Run();
  } catch (const std::exception& escaped) {
    tolvane::fuzz::Broken(std::string("an exception left the control: ") + escaped.what());
  } catch (...) {
    tolvane::fuzz::Broken("an exception left the control");
  }
  return 0;
}
