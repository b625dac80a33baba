#include "tolvane/host/TypeLibrary.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

namespace tolvane::host {

namespace {

using VT = VarType;

EnumInfo CommPorts() {
  // Member names must outlive the table: keep them in static storage.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int n = 1; n <= kLastComPort; ++n) out.push_back("COM" + std::to_string(n));
    return out;
  }();
  EnumInfo info{"EnumCommPort", {}};
  for (int n = 1; n <= kLastComPort; ++n) info.members.push_back({names[n - 1], n});
  return info;
}

const std::vector<EnumInfo>& EnumTable() {
#define TOLVANE_ENUM_MEMBER(member, value, text) {#member, value},
#define TOLVANE_ENUM(name, members) {#name, {members(TOLVANE_ENUM_MEMBER)}},
  static const std::vector<EnumInfo> table = {CommPorts(), TOLVANE_ENUMERATIONS(TOLVANE_ENUM)};
#undef TOLVANE_ENUM
#undef TOLVANE_ENUM_MEMBER
  return table;
}

const EnumInfo* Enum(int index) {
  return &EnumTable()[static_cast<std::size_t>(index)];
}

ParamInfo Byte(std::string_view name) {
  return {name, VT::UI1};
}
ParamInfo Word(std::string_view name) {
  return {name, VT::I2};
}
ParamInfo Long(std::string_view name) {
  return {name, VT::I4};
}
ParamInfo VariantLong(std::string_view name) {
  return {name, VT::I4, false, true};
}

// The type of an event's array, by its element.
VarType ArrayOf(bool) {
  return VT::BoolArray;
}
VarType ArrayOf(std::int16_t) {
  return VT::I2Array;
}
VarType ArrayOf(std::uint8_t) {
  return VT::UI1Array;
}

// Events start with these three parameters.
std::vector<ParamInfo> Status(ParamInfo transaction, std::vector<ParamInfo> more = {}) {
  std::vector<ParamInfo> params = {transaction, Word("CommStatus"), Word("CommError")};
  params.insert(params.end(), more.begin(), more.end());
  return params;
}

// The invoker of each method, in the order of Methods(); arguments already match the declaration.
using Invoker = std::function<std::optional<Variant>(Modbus&, std::span<const Variant>)>;

template <typename T>
const T& Arg(std::span<const Variant> args, std::size_t i) {
  return std::get<T>(args[i]);
}

using U8 = std::uint8_t;
using I16 = std::int16_t;

std::optional<Variant> Result(std::int32_t id) {
  return Variant{id};
}

const std::vector<std::pair<MethodInfo, Invoker>>& MethodTable() {
  static const std::vector<std::pair<MethodInfo, Invoker>> table = {
      {{"OpenPort", {}, std::nullopt},
       [](Modbus& m, auto) -> std::optional<Variant> {
         m.OpenPort();
         return std::nullopt;
       }},
      {{"ClosePort", {}, std::nullopt},
       [](Modbus& m, auto) -> std::optional<Variant> {
         m.ClosePort();
         return std::nullopt;
       }},
      {{"FC01_ReadCoilStatus_0X",
        {Byte("SlaveAddress"), Word("StartAddress"), Word("CoilCount")},
        VT::I4},
       [](Modbus& m, auto a) {
         return Result(m.FC01_ReadCoilStatus_0X(Arg<U8>(a, 0), Arg<I16>(a, 1), Arg<I16>(a, 2)));
       }},
      {{"FC02_ReadInputStatus_1X",
        {Byte("SlaveAddress"), Word("StartAddress"), Word("InputCount")},
        VT::I4},
       [](Modbus& m, auto a) {
         return Result(m.FC02_ReadInputStatus_1X(Arg<U8>(a, 0), Arg<I16>(a, 1), Arg<I16>(a, 2)));
       }},
      {{"FC03_ReadHoldingRegister_4X",
        {Byte("SlaveAddress"), Word("StartAddress"), Word("RegisterCount")},
        VT::I4},
       [](Modbus& m, auto a) {
         return Result(
             m.FC03_ReadHoldingRegister_4X(Arg<U8>(a, 0), Arg<I16>(a, 1), Arg<I16>(a, 2)));
       }},
      {{"FC04_ReadInputRegister_3X",
        {Byte("SlaveAddress"), Word("StartAddress"), Word("RegisterCount")},
        VT::I4},
       [](Modbus& m, auto a) {
         return Result(m.FC04_ReadInputRegister_3X(Arg<U8>(a, 0), Arg<I16>(a, 1), Arg<I16>(a, 2)));
       }},
      {{"FC05_ForceSingleCoil_0X",
        {Byte("SlaveAddress"), Word("CoilAddress"), {"OnOff", VT::Bool}},
        VT::I4},
       [](Modbus& m, auto a) {
         return Result(m.FC05_ForceSingleCoil_0X(Arg<U8>(a, 0), Arg<I16>(a, 1), Arg<bool>(a, 2)));
       }},
      {{"FC06_PresetSingleRegister_4X",
        {Byte("SlaveAddress"), Word("RegisterAddress"), Word("PresetData")},
        VT::I4},
       [](Modbus& m, auto a) {
         return Result(
             m.FC06_PresetSingleRegister_4X(Arg<U8>(a, 0), Arg<I16>(a, 1), Arg<I16>(a, 2)));
       }},
      {{"FC0F_ForceMultiCoils_0X",
        {Byte("SlaveAddress"),
         Word("StartAddress"),
         Word("CoilCount"),
         {"CoilsOnOff", VT::BoolArray, true}},
        VT::I4},
       [](Modbus& m, auto a) {
         return Result(m.FC0F_ForceMultiCoils_0X(Arg<U8>(a, 0), Arg<I16>(a, 1), Arg<I16>(a, 2),
                                                 Arg<HostArray<bool>>(a, 3)));
       }},
      {{"FC10_PresetMultiRegisters_4X",
        {Byte("SlaveAddress"),
         Word("StartAddress"),
         Word("RegisterCount"),
         {"RegistersData", VT::I2Array, true}},
        VT::I4},
       [](Modbus& m, auto a) {
         return Result(m.FC10_PresetMultiRegisters_4X(Arg<U8>(a, 0), Arg<I16>(a, 1), Arg<I16>(a, 2),
                                                      Arg<HostArray<I16>>(a, 3)));
       }},
      {{"FC16_MaskWriteRegister_4X",
        {Byte("SlaveAddress"), Word("RegisterAddress"), Word("AND_Mask"), Word("OR_Mask")},
        VT::I4},
       [](Modbus& m, auto a) {
         return Result(m.FC16_MaskWriteRegister_4X(Arg<U8>(a, 0), Arg<I16>(a, 1), Arg<I16>(a, 2),
                                                   Arg<I16>(a, 3)));
       }},
      {{"DirectSendData", {{"OutputData", VT::UI1Array, true}}, VT::I4},
       [](Modbus& m, auto a) { return Result(m.DirectSendData(Arg<HostArray<U8>>(a, 0))); }},
      {{"About", {}, std::nullopt},
       [](Modbus& m, auto) -> std::optional<Variant> {
         m.About();
         return std::nullopt;
       }},
  };
  return table;
}

template <typename Info>
const Info* FindByName(const std::vector<Info>& table, std::string_view name) {
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const Info& info) { return EqualsIgnoringCase(info.name, name); });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

const std::vector<EnumInfo>& Enumerations() {
  return EnumTable();
}

const std::vector<PropertyInfo>& Properties() {
  static const std::vector<PropertyInfo> table = {
      {"CommStatus", VT::I2},        {"CommError", VT::I2},         {"RespondTimeOut", VT::I4},
      {"CommPort", VT::I4, Enum(0)}, {"BaudRate", VT::I4, Enum(1)}, {"Parity", VT::I4, Enum(2)},
      {"DataBit", VT::I4, Enum(3)},  {"StopBit", VT::I4, Enum(4)},
  };
  return table;
}

const std::vector<MethodInfo>& Methods() {
  static const std::vector<MethodInfo> table = [] {
    std::vector<MethodInfo> out;
    for (const auto& entry : MethodTable()) out.push_back(entry.first);
    return out;
  }();
  return table;
}

const std::vector<EventInfo>& Events() {
#define TOLVANE_DATA_EVENT(id, name, element, dataName, countName) \
  {id, #name,                                                      \
   Status(Long("TransactionID"), {{#dataName, ArrayOf(element{}), true}, Word(#countName)})},
#define TOLVANE_STATUS_EVENT(id, name, transaction) \
  {id, #name, Status(transaction("TransactionID"))},
  static const std::vector<EventInfo> table = {
      TOLVANE_MODBUS_EVENTS(TOLVANE_DATA_EVENT, TOLVANE_STATUS_EVENT)};
#undef TOLVANE_DATA_EVENT
#undef TOLVANE_STATUS_EVENT
  return table;
}

const PropertyInfo* FindProperty(std::string_view name) {
  return FindByName(Properties(), name);
}
const MethodInfo* FindMethod(std::string_view name) {
  return FindByName(Methods(), name);
}
const EventInfo* FindEvent(std::string_view name) {
  return FindByName(Events(), name);
}

const EventInfo* EventById(int id) {
  const auto& events = Events();
  if (id < 1 || id > static_cast<int>(events.size())) return nullptr;
  return &events[static_cast<std::size_t>(id - 1)];
}

std::optional<EnumMember> FindEnumMember(std::string_view name) {
  for (const EnumInfo& info : Enumerations()) {
    if (const EnumMember* member = FindByName(info.members, name)) return *member;
  }
  return std::nullopt;
}

Variant GetProperty(const Modbus& m, const PropertyInfo& property) {
  const auto i = static_cast<std::size_t>(&property - Properties().data());
  switch (i) {
    case 0:
      return m.CommStatus();
    case 1:
      return m.CommError();
    case 2:
      return m.RespondTimeOut();
    case 3:
      return static_cast<std::int32_t>(m.CommPort());
    case 4:
      return static_cast<std::int32_t>(m.BaudRate());
    case 5:
      return static_cast<std::int32_t>(m.Parity());
    case 6:
      return static_cast<std::int32_t>(m.DataBit());
    case 7:
      return static_cast<std::int32_t>(m.StopBit());
  }
  throw DispatchError("not a property of Modbus");
}

void PutProperty(Modbus& m, const PropertyInfo& property, const Variant& value) {
  const auto i = static_cast<std::size_t>(&property - Properties().data());
  if (i >= Properties().size()) throw DispatchError("not a property of Modbus");
  if (TypeOf(value) != property.type) {
    throw DispatchError(std::string(property.name) + " takes " +
                        std::string(TypeName(property.type)));
  }
  switch (i) {
    case 0:
      return m.CommStatus(std::get<std::int16_t>(value));
    case 1:
      return m.CommError(std::get<std::int16_t>(value));
    case 2:
      return m.RespondTimeOut(std::get<std::int32_t>(value));
    case 3:
      return m.CommPort(static_cast<EnumCommPort>(std::get<std::int32_t>(value)));
    case 4:
      return m.BaudRate(static_cast<EnumBaudRate>(std::get<std::int32_t>(value)));
    case 5:
      return m.Parity(static_cast<EnumParity>(std::get<std::int32_t>(value)));
    case 6:
      return m.DataBit(static_cast<EnumDataBit>(std::get<std::int32_t>(value)));
    case 7:
      return m.StopBit(static_cast<EnumStopBit>(std::get<std::int32_t>(value)));
  }
}

std::optional<Variant> Invoke(Modbus& control, const MethodInfo& method,
                              std::span<const Variant> arguments) {
  const auto& table = MethodTable();
  const auto i = static_cast<std::size_t>(&method - Methods().data());
  if (i >= table.size()) throw DispatchError("not a method of Modbus");
  const auto& params = method.params;
  if (arguments.size() != params.size()) {
    throw DispatchError(std::string(method.name) + " takes " + std::to_string(params.size()) +
                        " argument" + (params.size() == 1 ? "" : "s") + ", " +
                        std::to_string(arguments.size()) + " given");
  }
  for (std::size_t k = 0; k < params.size(); ++k) {
    if (TypeOf(arguments[k]) != params[k].type) {
      throw DispatchError(std::string(params[k].name) + " takes " +
                          std::string(TypeName(params[k].type)));
    }
  }
  return table[i].second(control, arguments);
}

}  // namespace tolvane::host
