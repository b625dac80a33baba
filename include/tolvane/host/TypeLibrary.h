// The control's members by name, as a type library describes them: properties and methods in
// declared order with their parameters' names and types (made from tolvane/control/MemberList.h),
// the five enumerations by member name, the events by id 1 to 11 and the status codes by name.
// Lookups ignore case; the returned descriptions spell names as declared. Any host that calls the
// control by name (the script host, a binding) uses this.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "tolvane/control/Modbus.h"
#include "tolvane/host/Variant.h"

namespace tolvane::host {

struct EnumMember {
  std::string_view name;
  std::int32_t value;
};

struct EnumInfo {
  std::string_view name;  // "EnumCommPort" ...
  std::vector<EnumMember> members;
};

struct ParamInfo {
  std::string_view name;
  VarType type;
  bool byRef = false;    // arrays travel by reference
  bool variant = false;  // declared as a variant holding `type`
};

struct PropertyInfo {
  std::string_view name;
  VarType type;
  const EnumInfo* enumeration = nullptr;  // the enumeration a VT_I4 property takes, if any
};

struct MethodInfo {
  std::string_view name;
  std::vector<ParamInfo> params;
  std::optional<VarType> result;  // none for a method without a result
  int event = 0;                  // a request's: the id of the event that reports its outcome
};

// A CommStatus value: "GoodReply" is 2000 ...
struct StatusInfo {
  std::string_view name;
  std::int16_t value;
};

struct EventInfo {
  int id;  // 1 to 11
  std::string_view name;
  std::vector<ParamInfo> params;
};

// A call that does not match the member's declaration (count or types of arguments).
class DispatchError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// In declared order.
const std::vector<PropertyInfo>& Properties();
const std::vector<MethodInfo>& Methods();
const std::vector<EventInfo>& Events();
const std::vector<EnumInfo>& Enumerations();
const std::vector<StatusInfo>& Statuses();

// nullptr when no member has that name.
const PropertyInfo* FindProperty(std::string_view name);
const MethodInfo* FindMethod(std::string_view name);
const EventInfo* FindEvent(std::string_view name);
const EventInfo* EventById(int id);
// A member of any of the five enumerations.
std::optional<EnumMember> FindEnumMember(std::string_view name);

// Reads or writes a property; a written value must hold the property's declared type.
Variant GetProperty(const Modbus& control, const PropertyInfo& property);
void PutProperty(Modbus& control, const PropertyInfo& property, const Variant& value);

// Calls a method with arguments of exactly its declared types, in order; returns its result, if it
// has one. Throws DispatchError (before any call is made) when the arguments do not match.
std::optional<Variant> Invoke(Modbus& control, const MethodInfo& method,
                              std::span<const Variant> arguments);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tolvane::host
