/*
 * Pins the control's member tables and the path a call by name takes over them. A lookup by name
 * gives a member's description, conversion turns host numbers into variants of the declared types,
 * and dispatch hands those variants to a control built on fakes. Conversion and dispatch fail
 * apart, with ConversionError and DispatchError, and dispatch refuses an I4 where an I2 is
 * declared, so a host has to convert first. Events go the opposite way, from the ModbusEvents
 * interface through the adapter to a callback that gets the event's description and its values.
 */
#include "tolvane/host/TypeLibrary.h"

#include <gtest/gtest.h>

#include "platform/fake/FakeContainer.h"
#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakeSerial.h"
#include "platform/fake/RecordingDesktop.h"
#include "platform/fake/ScriptedLine.h"
#include "tolvane/codec/FunctionCodes.h"
#include "tolvane/host/Conversion.h"
#include "tolvane/host/EventAdapter.h"
#include "tolvane/platform/port/LoopTimer.h"

namespace tolvane::host {
namespace {
namespace TOLVANE_TEST_FILE {

TEST(TypeLibraryTest, MembersInDeclaredOrder) {
  std::vector<std::string> properties;
  for (const auto& p : Properties()) properties.emplace_back(p.name);
  EXPECT_EQ(properties,
            (std::vector<std::string>{"CommStatus", "CommError", "RespondTimeOut", "CommPort",
                                      "BaudRate", "Parity", "DataBit", "StopBit"}));
  std::vector<std::string> methods;
  for (const auto& m : Methods()) methods.emplace_back(m.name);
  // Position is part of what is pinned: both ends and index 10 are checked, so a member inserted
  // or moved before index 10 shows up here.
  EXPECT_EQ(methods.front(), "OpenPort");
  EXPECT_EQ(methods.back(), "About");
  EXPECT_EQ(methods[10], "FC16_MaskWriteRegister_4X");

  // Lookup ignores case but returns the declared spelling, hence the lower-case query and the
  // mixed-case name expected from it.
  const MethodInfo* fc0f = FindMethod("fc0f_forcemulticoils_0x");
  ASSERT_NE(fc0f, nullptr);
  EXPECT_EQ(fc0f->name, "FC0F_ForceMultiCoils_0X");
  ASSERT_EQ(fc0f->params.size(), 4u);
  EXPECT_EQ(fc0f->params[3].name, "CoilsOnOff");
  EXPECT_EQ(fc0f->params[3].type, VarType::BoolArray);
  EXPECT_TRUE(fc0f->params[3].byRef);

  // Ids run from 1 to 11 without a gap and 12 gives null. Zero is what a method without an event
  // carries in its event field.
  for (int id = 1; id <= 11; ++id) EXPECT_EQ(EventById(id)->id, id);
  EXPECT_EQ(EventById(12), nullptr);
  EXPECT_EQ(FindEvent("commporteventerror")->id, 11);
  EXPECT_TRUE(FindEvent("CommPortEventError")->params[0].variant);
  EXPECT_EQ(FindEvent("FC16MaskWriteRegisterRespond4X")->id, 9);
  EXPECT_EQ(FindEvent("FC04ReadInputRegisterRespond3X")->params[3].name, "RegisterData");

  EXPECT_EQ(FindEnumMember("com17")->value, 17);
  EXPECT_EQ(FindEnumMember("BPS_256000")->value, 12);
  // Only case is forgiven in a lookup: a doubled underscore makes a different name and finds
  // nothing.
  EXPECT_FALSE(FindEnumMember("BPS__4800"));
  EXPECT_EQ(FindProperty("baudrate")->enumeration->name, "EnumBaudRate");
  EXPECT_EQ(FindProperty("nothing"), nullptr);
}

// A number given in decimal, held to the signed or unsigned range of its target. The empty text
// makes the trace below fall back to the value.
Number Dec(std::int64_t v) {
  return {v, false, ""};
}
// A number given as a bit pattern, with the text it was written as. It may fill the sign bit of a
// signed target.
Number Bits(std::int64_t v, const char* text) {
  return {v, true, text};
}

TEST(TypeLibraryTest, ConversionsFitOrAreRefused) {
  struct Case {
    Number given;
    VarType type;
    std::optional<std::int64_t> expected;  // none: refused
  };
  // The same value can pass or fail by how it was given. Decimal 32768 is past the I2 maximum of
  // 32767 and is refused, while the pattern 0x8000 fits in 16 bits and becomes -32768. The width
  // of the target decides the sign: 0xFFFF is 65535 - 65536 = -1 as I2, but 65535 as I4. 0x1FFFF
  // needs 17 bits, so I2 refuses it. For Bool, zero gives 0 and the nonzero values -1 and 7 give
  // 1.
  const Case cases[] = {
      {Dec(255), VarType::UI1, 255},
      {Dec(256), VarType::UI1, std::nullopt},
      {Dec(-1), VarType::UI1, std::nullopt},
      {Bits(0xFF, "0xFF"), VarType::UI1, 255},
      {Bits(0x100, "0x100"), VarType::UI1, std::nullopt},
      {Dec(-32768), VarType::I2, -32768},
      {Dec(32768), VarType::I2, std::nullopt},
      {Bits(0xFFFF, "0xFFFF"), VarType::I2, -1},
      {Bits(0x8000, "0x8000"), VarType::I2, -32768},
      {Bits(0x7FFF, "0x7FFF"), VarType::I2, 32767},
      {Bits(0x1FFFF, "0x1FFFF"), VarType::I2, std::nullopt},
      {Bits(0xFFFF, "0xFFFF"), VarType::I4, 65535},
      {Bits(0xFFFFFFFF, "0xFFFFFFFF"), VarType::I4, -1},
      {Dec(2147483648), VarType::I4, std::nullopt},
      {Dec(-1), VarType::I2, -1},
      {Dec(-1), VarType::Bool, 1},
      {Dec(7), VarType::Bool, 1},
      {Dec(0), VarType::Bool, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given.text.empty() ? std::to_string(c.given.value) : c.given.text) +
                 " as " + std::string(TypeName(c.type)));
    if (!c.expected) {
      EXPECT_THROW(Convert(c.given, c.type), ConversionError);
      continue;
    }
    const Variant v = Convert(c.given, c.type);
    EXPECT_EQ(TypeOf(v), c.type);
    EXPECT_EQ(Format(v),
              std::to_string(c.type == VarType::Bool ? (*c.expected != 0) : *c.expected));
  }
}

TEST(TypeLibraryTest, ArraysConvertElementwiseAndKeepTheirBound) {
  // The first field is the lower bound, which has to survive conversion. The elements mix both
  // ways of giving a number, since each is converted by its own rule.
  const NumberList list{1, {Dec(1), Bits(0xFFFF, "0xFFFF"), Dec(-7)}};
  const Variant words = Convert(list, VarType::I2Array);
  EXPECT_EQ(std::get<HostArray<std::int16_t>>(words).LowerBound(), 1);
  EXPECT_EQ(Format(words), "[1,-1,-7]");
  EXPECT_EQ(Format(Convert(list, VarType::BoolArray)), "[1,1,1]");
  // Caught by hand rather than with EXPECT_THROW so that the message can be compared; ADD_FAILURE
  // covers the case where nothing is thrown.
  try {
    // One element that does not fit refuses the whole list, and the message pairs that element
    // with the array type.
    Convert(NumberList{0, {Dec(1), Dec(256)}}, VarType::UI1Array);
    ADD_FAILURE() << "256 accepted as a byte";
  } catch (const ConversionError& error) {
    EXPECT_STREQ(error.what(), "256 does not fit VT_ARRAY|VT_UI1");
  }
  // Shape has to match in both directions: a list is no scalar and a scalar is not wrapped into a
  // list of one. An empty list is still an array.
  EXPECT_THROW(Convert(list, VarType::I2), ConversionError);
  EXPECT_THROW(Convert(Dec(1), VarType::UI1Array), ConversionError);
  EXPECT_EQ(Format(Convert(NumberList{}, VarType::UI1Array)), "[]");
}

// The entry points all name-based hosts share: the parameter is named, and the kind of mismatch
// is told apart for hosts that raise different errors for each.
TEST(TypeLibraryTest, CallArgumentsAreConvertedOrRefusedByKind) {
  using Kind = ConversionError::Kind;
  const MethodInfo& fc03 = *FindMethod("FC03_ReadHoldingRegister_4X");
  const MethodInfo& fc10 = *FindMethod("FC10_PresetMultiRegisters_4X");
  const std::vector<Argument> good = {Dec(1), Dec(0), Dec(10)};
  const auto converted = ConvertArguments(fc03, good);
  ASSERT_EQ(converted.size(), 3u);
  EXPECT_EQ(TypeOf(converted[0]), VarType::UI1);
  // The method is held by reference, so it has to be an entry that outlives the table, as those
  // found by FindMethod do here.
  struct Case {
    const MethodInfo& method;
    std::vector<Argument> arguments;
    Kind kind;
    const char* message;
  };
  // A message opens with the parameter at fault, except for a wrong count, where no single
  // parameter is to blame and the method is named.
  const Case cases[] = {
      {fc03, {Dec(256), Dec(0), Dec(1)}, Kind::DoesNotFit, "SlaveAddress: 256 does not fit VT_UI1"},
      {fc03,
       {Dec(1), Dec(0)},
       Kind::WrongCount,
       "FC03_ReadHoldingRegister_4X takes 3 arguments, 2 given"},
      {fc03,
       {Dec(1), NumberList{}, Dec(1)},
       Kind::WrongShape,
       "StartAddress: an array does not fit VT_I2"},
      {fc10,
       {Dec(1), Dec(0), Dec(1), Dec(5)},
       Kind::WrongShape,
       "RegistersData: 5 is not an array, VT_ARRAY|VT_I2 expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      ConvertArguments(c.method, c.arguments);
      ADD_FAILURE() << "accepted";
    } catch (const ConversionError& error) {
      EXPECT_EQ(error.Why(), c.kind);
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  try {
    // 40000 is above the I2 maximum of 32767. A property reports it like a parameter, with its own
    // name in front.
    ConvertProperty(*FindProperty("CommStatus"), Dec(40000));
    ADD_FAILURE() << "40000 accepted for CommStatus";
  } catch (const ConversionError& error) {
    EXPECT_EQ(error.Why(), Kind::DoesNotFit);
    EXPECT_STREQ(error.what(), "CommStatus: 40000 does not fit VT_I2");
  }
}

// A control on fakes, to show that dispatch reaches the right member and refuses before calling.
struct ControlOnFakes {
  // Declaration order matters: the line is built from the loop, and the control, declared last, is
  // destroyed first, while the loop, container and desktop it was given still exist.
  fake::FakeLoop loop;
  fake::ScriptedLine line{loop};
  fake::FakeContainer container;
  fake::RecordingDesktop desktop;
  // Not owned: it points into the component handed to the control, so it is valid only as long as
  // the control keeps that component.
  fake::FakeSerial* serial = nullptr;
  std::unique_ptr<Modbus> control;
  ControlOnFakes() {
    auto component = std::make_unique<fake::FakeSerial>(line);
    // Taken before the move, because a moved-from unique_ptr holds null.
    serial = component.get();
    control = std::make_unique<Modbus>(std::move(component),
                                       std::make_unique<port::LoopTimer>(loop), container, desktop);
  }
};

TEST(TypeLibraryTest, PropertiesReadAndWriteByName) {
  ControlOnFakes rig;
  // What is read back need not be what was written: 250 goes in and 200 comes out.
  PutProperty(*rig.control, *FindProperty("RespondTimeOut"), std::int32_t{250});
  EXPECT_EQ(Format(GetProperty(*rig.control, *FindProperty("RespondTimeOut"))), "200");
  PutProperty(*rig.control, *FindProperty("Parity"), std::int32_t{0});
  EXPECT_EQ(rig.control->Parity(), EnumParity::None);
  EXPECT_THROW(PutProperty(*rig.control, *FindProperty("CommStatus"), std::int32_t{5}),
               DispatchError);
}

TEST(TypeLibraryTest, InvokeRefusesMismatchedArgumentsBeforeCalling) {
  ControlOnFakes rig;
  const MethodInfo& fc06 = *FindMethod("FC06_PresetSingleRegister_4X");
  const std::vector<Variant> tooFew = {std::uint8_t{1}, std::int16_t{0}};
  EXPECT_THROW(Invoke(*rig.control, fc06, tooFew), DispatchError);
  // The 5 would fit an I2, but it arrives as an I4. Invoke compares types and does not convert.
  const std::vector<Variant> wrongType = {std::uint8_t{1}, std::int16_t{0}, std::int32_t{5}};
  EXPECT_THROW(Invoke(*rig.control, fc06, wrongType), DispatchError);
  EXPECT_TRUE(rig.serial->outputs.empty());

  rig.serial->PortOpen(true);
  const std::vector<Variant> good = {std::uint8_t{1}, std::int16_t{2}, std::int16_t{-1}};
  EXPECT_EQ(Format(*Invoke(*rig.control, fc06, good)), "1");
  // Stops the test here if nothing was sent, since the lines below index the first output.
  ASSERT_EQ(rig.serial->outputs.size(), 1u);
  // An RTU frame: slave, function code, two bytes of address, two of value and two of CRC. The
  // value therefore starts at index 4.
  EXPECT_EQ(rig.serial->outputs[0].size(), 8u);
  EXPECT_EQ(rig.serial->outputs[0][4], 0xFF);  // -1 travels as the bit pattern FF FF
  // A method without a result gives an empty optional, so a host can tell it from one that
  // returned 0.
  EXPECT_FALSE(Invoke(*rig.control, *FindMethod("ClosePort"), {}));
}

// A value of each kind that every request takes.
Variant Sample(VarType kind) {
  // The scalars are 1 and the word and coil arrays hold one element, so a count parameter agrees
  // with the array sent beside it.
  switch (kind) {
    case VarType::UI1:
      return std::uint8_t{1};
    case VarType::I2:
      return std::int16_t{1};
    case VarType::I4:
      return std::int32_t{1};
    case VarType::Bool:
      return true;
    case VarType::UI1Array:
      return HostArray<std::uint8_t>(ByteBuffer{1, 3, 0, 0, 0, 1, 0x84, 0x0A});
    case VarType::I2Array:
      return HostArray<std::int16_t>(std::vector<std::int16_t>{1});
    case VarType::BoolArray:
      return HostArray<bool>(std::vector<bool>{true});
  }
  return {};
}

// The member list names the event that ends each request; the engine raises the event of the
// function code it sends (a raw query's own event aside). The two must agree.
TEST(TypeLibraryTest, EachRequestEndsWithTheEventOfTheCodeItSends) {
  ControlOnFakes rig;
  int requests = 0;
  for (const MethodInfo& method : Methods()) {
    SCOPED_TRACE(std::string(method.name));
    // A method has an event exactly when it has a result; those with neither are skipped as not
    // being requests.
    EXPECT_EQ(method.event != 0, method.result.has_value());
    if (method.event == 0) continue;
    ++requests;
    rig.control->OpenPort();
    std::vector<Variant> arguments;
    for (const ParamInfo& p : method.params) arguments.push_back(Sample(p.type));
    // A result of 0 ends the test, as the last output would then not belong to this request.
    ASSERT_NE(Format(*Invoke(*rig.control, method, arguments)), "0");
    const ByteBuffer& frame = rig.serial->outputs.back();
    const bool raw = method.name == "DirectSendData";
    // The function code is the byte after the slave address. The raw sample carries 3 there, which
    // would look up the FC03 event, so the raw query is compared with its own event instead.
    EXPECT_EQ(method.event, raw ? static_cast<int>(EventId::DirectSendDataRespond)
                                : FindFunctionCode(frame.at(1))->event);
    rig.control->ClosePort();
  }
  // Keeps the loop from passing by skipping methods whose event was lost from the list.
  EXPECT_EQ(requests, 10);
}

TEST(TypeLibraryTest, EventAdapterGivesDeclaredNamesAndValues) {
  std::vector<std::string> seen;
  EventAdapter adapter([&](const EventInfo& event, std::span<const Variant> args) {
    std::string line(event.name);
    for (std::size_t i = 0; i < args.size(); ++i) {
      // Names and values are paired by index, so the adapter has to pass the arguments in declared
      // order.
      line += " " + std::string(event.params[i].name) + "=" + Format(args[i]);
    }
    seen.push_back(line);
  });
  ModbusEvents& sink = adapter;
  sink.FC03ReadHoldingRegisterRespond4X(1, 2000, 0, {10, 258, -1}, 3);
  sink.FC02ReadInputStatusRespond1X(2, 2010, 0, {}, 0);
  sink.DirectSendDataRespond(3, 2000, 0, {0, 255}, 2);
  sink.CommPortEventError(4, 1000, 1100);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "FC03ReadHoldingRegisterRespond4X TransactionID=1 CommStatus=2000 "
                      "CommError=0 RegisterData=[10,258,-1] RegistersCount=3",
                      "FC02ReadInputStatusRespond1X TransactionID=2 CommStatus=2010 CommError=0 "
                      "InputData=[] InputsCount=0",
                      "DirectSendDataRespond TransactionID=3 CommStatus=2000 CommError=0 "
                      "InputData=[0,255] InputByteCount=2",
                      "CommPortEventError TransactionID=4 CommStatus=1000 CommError=1100"}));
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::host
