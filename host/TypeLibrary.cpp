/*
 * Describes the Modbus control's members as tables expanded from shared macro lists, and reads,
 * writes and calls those members through them. The tables are function-local statics, built on
 * first use and constant afterwards, so the pointers the Find functions return stay valid.
 * GetProperty, PutProperty and Invoke work out a row's index from its address, so they need the
 * very entry that a lookup returned, not a copy. PutProperty and Invoke check types before the
 * std::get calls, which expect an exact match.
 */
#include "tolvane/host/TypeLibrary.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <type_traits>
#include <utility>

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
  // COM1 sits at names[0] with value 1, so a member's value is its index plus one.
  for (int n = 1; n <= kLastComPort; ++n) info.members.push_back({names[n - 1], n});
  return info;
}

const std::vector<EnumInfo>& EnumTable() {
#define TOLVANE_ENUM_MEMBER(member, value, text) {#member, value},
#define TOLVANE_ENUM(name, members) {#name, {members(TOLVANE_ENUM_MEMBER)}},
  // The COM names come first, and FindEnumMember takes the first match in table order.
  static const std::vector<EnumInfo> table = {CommPorts(), TOLVANE_ENUMERATIONS(TOLVANE_ENUM)};
#undef TOLVANE_ENUM
#undef TOLVANE_ENUM_MEMBER
  return table;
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
  // Callers pass element{} only to select an overload by type; the value is ignored. An element
  // type such as int matches none exactly and is ambiguous, so it does not compile.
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

// A method's parameter; arrays travel by reference.
ParamInfo Parameter(std::string_view name, VarType kind) {
  return {name, kind, IsArray(kind)};
}

// What a Variant of each declared type holds.
template <VarType kind>
using Held = std::variant_alternative_t<static_cast<std::size_t>(kind), Variant>;

// Searches Variant's alternatives for T from index 0. The index is cast straight to VarType, so
// the enumerators must keep the order of the alternatives; a type that Variant does not hold runs
// past the last one and fails to compile.
template <typename T, std::size_t index = 0>
constexpr VarType KindOf() {
  if constexpr (std::is_same_v<std::variant_alternative_t<index, Variant>, T>) {
    return static_cast<VarType>(index);
  } else {
    return KindOf<T, index + 1>();
  }
}

// Whether a member function takes parameters of the listed kinds, by value or by reference.
template <typename R, typename... P, std::size_t n>
constexpr bool Takes(R (Modbus::*)(P...), const std::array<VarType, n>& listed) {
  const std::array<VarType, sizeof...(P)> declared{KindOf<std::decay_t<P>>()...};
  // The form with both ends also compares lengths, so a method with one parameter more than listed
  // fails the check.
  return std::equal(listed.begin(), listed.end(), declared.begin(), declared.end());
}

// Calls a member function with arguments that match its parameters, as checked before.
template <typename R, typename... P>
std::optional<Variant> CallWith(R (Modbus::*method)(P...), Modbus& m,
                                std::span<const Variant> arguments) {
  // The index sequence pairs argument i with parameter i, read as the parameter's type without
  // const or reference. A void method yields nullopt, any other its result as a Variant.
  return [&]<std::size_t... i>(std::index_sequence<i...>)->std::optional<Variant> {
    if constexpr (std::is_void_v<R>) {
      (m.*method)(std::get<std::decay_t<P>>(arguments[i])...);
      return std::nullopt;
    } else {
      return Variant{(m.*method)(std::get<std::decay_t<P>>(arguments[i])...)};
    }
  }
  (std::index_sequence_for<P...>{});
}

// The method is a template argument, so each instance is a plain function whose address fits the
// Invoker type, whatever the method's own signature.
template <auto method>
std::optional<Variant> Call(Modbus& m, std::span<const Variant> arguments) {
  return CallWith(method, m, arguments);
}

// The invoker of each method, in the order of Methods(); arguments already match the declaration.
using Invoker = std::optional<Variant> (*)(Modbus&, std::span<const Variant>);

#define TOLVANE_KIND(kind, parameter) VT::kind
#define TOLVANE_PARAM(kind, parameter) Parameter(#parameter, VT::kind)
// Compares the member list with the real signature at compile time; a mismatch would otherwise
// pass Invoke's checks and make std::get throw on a call.
#define TOLVANE_CHECK_REQUEST(name, event, ...)                                            \
  static_assert(                                                                           \
      Takes(&Modbus::name, std::array{TOLVANE_EACH_PARAMETER(TOLVANE_KIND, __VA_ARGS__)}), \
      #name " takes what the member list says");
#define TOLVANE_CHECK_ACTION(name) \
  static_assert(Takes(&Modbus::name, std::array<VarType, 0>{}), #name " takes nothing");
TOLVANE_MODBUS_METHODS(TOLVANE_CHECK_REQUEST, TOLVANE_CHECK_ACTION)
#undef TOLVANE_CHECK_REQUEST
#undef TOLVANE_CHECK_ACTION

const std::vector<std::pair<MethodInfo, Invoker>>& MethodTable() {
// A request returns VT_I4 and carries the id of the event that goes with it; an action has neither
// and takes no parameters.
#define TOLVANE_REQUEST(name, event, ...)                 \
  {{#name,                                                \
    {TOLVANE_EACH_PARAMETER(TOLVANE_PARAM, __VA_ARGS__)}, \
    VT::I4,                                               \
    static_cast<int>(EventId::event)},                    \
   &Call<&Modbus::name>},
#define TOLVANE_ACTION(name) {{#name, {}, std::nullopt}, &Call<&Modbus::name>},
  static const std::vector<std::pair<MethodInfo, Invoker>> table = {
      TOLVANE_MODBUS_METHODS(TOLVANE_REQUEST, TOLVANE_ACTION)};
#undef TOLVANE_REQUEST
#undef TOLVANE_ACTION
  return table;
}

#undef TOLVANE_KIND
#undef TOLVANE_PARAM

// Compares exact case, as the name comes from the type's own spelling; an enumeration missing from
// the table gives nullptr.
const EnumInfo* EnumNamed(std::string_view name) {
  for (const EnumInfo& info : EnumTable()) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

template <typename Info>
const Info* FindByName(const std::vector<Info>& table, std::string_view name) {
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const Info& info) { return EqualsIgnoringCase(info.name, name); });
  // The pointer leads into the table passed in, so that table must outlive its use.
  return it == table.end() ? nullptr : &*it;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Unequal lengths compare unequal: Form does not match Format. The casts matter because tolower
  // is undefined for negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

const std::vector<EnumInfo>& Enumerations() {
  return EnumTable();
}

const std::vector<PropertyInfo>& Properties() {
  // An enumeration's property names it as its type.
#define TOLVANE_PROPERTY(name, type, kind, ...) \
  {#name, VT::kind, std::is_enum_v<type> ? EnumNamed(#type) : nullptr},
  // A row's position is later cast to PropertyId, so both must follow the same list order.
  static const std::vector<PropertyInfo> table = {TOLVANE_MODBUS_PROPERTIES(TOLVANE_PROPERTY)};
#undef TOLVANE_PROPERTY
  return table;
}

const std::vector<StatusInfo>& Statuses() {
#define TOLVANE_STATUS(name, value) {#name, value},
  static const std::vector<StatusInfo> table = {TOLVANE_COMM_STATUSES(TOLVANE_STATUS)};
#undef TOLVANE_STATUS
  return table;
}

const std::vector<MethodInfo>& Methods() {
  static const std::vector<MethodInfo> table = [] {
    std::vector<MethodInfo> out;
    // Copied in order, so entry i here describes the invoker at MethodTable()[i]; Invoke depends
    // on that.
    for (const auto& entry : MethodTable()) out.push_back(entry.first);
    return out;
  }();
  return table;
}

const std::vector<EventInfo>& Events() {
// A data event has five parameters: the three of Status, then the array by reference and its
// count.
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
  // Ids count from 1 in table order: id 1 is events[0], and 0 or anything past the last gives
  // nullptr.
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
  if (i >= Properties().size()) throw DispatchError("not a property of Modbus");
  switch (static_cast<PropertyId>(i)) {
// The cast to Held picks the Variant alternative of the declared kind, which is how an enumeration
// property goes out as a plain value.
#define TOLVANE_GET(name, type, kind, ...) \
  case PropertyId::name:                   \
    return static_cast<Held<VT::kind>>(m.name());
    TOLVANE_MODBUS_PROPERTIES(TOLVANE_GET)
#undef TOLVANE_GET
  }
  throw DispatchError("not a property of Modbus");
}

void PutProperty(Modbus& m, const PropertyInfo& property, const Variant& value) {
  const auto i = static_cast<std::size_t>(&property - Properties().data());
  if (i >= Properties().size()) throw DispatchError("not a property of Modbus");
  // No conversion happens here: a VT_I2 value for a VT_I4 property is refused, though it would
  // fit.
  if (TypeOf(value) != property.type) {
    throw DispatchError(std::string(property.name) + " takes " +
                        std::string(TypeName(property.type)));
  }
  switch (static_cast<PropertyId>(i)) {
#define TOLVANE_PUT(name, type, kind, ...) \
  case PropertyId::name:                   \
    return m.name(static_cast<type>(std::get<Held<VT::kind>>(value)));
    TOLVANE_MODBUS_PROPERTIES(TOLVANE_PUT)
#undef TOLVANE_PUT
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
  // The whole list is checked before the call, so a bad last argument leaves the control
  // untouched.
  for (std::size_t k = 0; k < params.size(); ++k) {
    if (TypeOf(arguments[k]) != params[k].type) {
      throw DispatchError(std::string(params[k].name) + " takes " +
                          std::string(TypeName(params[k].type)));
    }
  }
  return table[i].second(control, arguments);
}

}  // namespace tolvane::host
