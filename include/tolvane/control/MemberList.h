// The control's properties and methods in declared order: the one list that the type library,
// the persisted keys, the Qt object and, through the type library, the Python module are made
// from. The members themselves are declared in Modbus.h; whatever is made from this list calls
// them by these names, so a list and a class that drift apart do not compile.
//
// Kinds are the automation types by their names in host::VarType: UI1, I2, I4, Bool, and the
// arrays UI1Array, I2Array, BoolArray (passed by reference).
//
// PROPERTY(name, type, kind, writes, saved, readDefault)
//   type         what the accessors take and give: an enumeration of Enums.h, or kind's integer
//   writes       Taken, or Ignored for a write that is accepted and changes nothing
//   saved        the place (1 to 8) at which WriteProperties writes it to the property bag
//   readDefault  what ReadProperties takes when the bag lacks its key
//
// The methods, each
//   REQUEST(name, event, (kind, parameter)...)  sends a query and returns its transaction number
//                                               (I4, 0 when refused); event reports the outcome
//   ACTION(name)                                takes nothing and returns nothing
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#define TOLVANE_MODBUS_PROPERTIES(PROPERTY)                 \
  PROPERTY(CommStatus, std::int16_t, I2, Ignored, 6, 0)     \
  PROPERTY(CommError, std::int16_t, I2, Ignored, 7, 0)      \
  PROPERTY(RespondTimeOut, std::int32_t, I4, Taken, 8, 500) \
  PROPERTY(CommPort, EnumCommPort, I4, Taken, 5, 1)         \
  PROPERTY(BaudRate, EnumBaudRate, I4, Taken, 1, 5)         \
  PROPERTY(Parity, EnumParity, I4, Taken, 2, 2)             \
  PROPERTY(DataBit, EnumDataBit, I4, Taken, 3, 1)           \
  PROPERTY(StopBit, EnumStopBit, I4, Taken, 4, 0)

#define TOLVANE_MODBUS_METHODS(REQUEST, ACTION)                                                 \
  ACTION(OpenPort)                                                                              \
  ACTION(ClosePort)                                                                             \
  REQUEST(FC01_ReadCoilStatus_0X, FC01ReadCoilStatusRespond0X, (UI1, SlaveAddress),             \
          (I2, StartAddress), (I2, CoilCount))                                                  \
  REQUEST(FC02_ReadInputStatus_1X, FC02ReadInputStatusRespond1X, (UI1, SlaveAddress),           \
          (I2, StartAddress), (I2, InputCount))                                                 \
  REQUEST(FC03_ReadHoldingRegister_4X, FC03ReadHoldingRegisterRespond4X, (UI1, SlaveAddress),   \
          (I2, StartAddress), (I2, RegisterCount))                                              \
  REQUEST(FC04_ReadInputRegister_3X, FC04ReadInputRegisterRespond3X, (UI1, SlaveAddress),       \
          (I2, StartAddress), (I2, RegisterCount))                                              \
  REQUEST(FC05_ForceSingleCoil_0X, FC05ForceSingleCoilRespond0X, (UI1, SlaveAddress),           \
          (I2, CoilAddress), (Bool, OnOff))                                                     \
  REQUEST(FC06_PresetSingleRegister_4X, FC06PresetSingleRegisterRespond4X, (UI1, SlaveAddress), \
          (I2, RegisterAddress), (I2, PresetData))                                              \
  REQUEST(FC0F_ForceMultiCoils_0X, FC0FForceMultiCoilsRespond0X, (UI1, SlaveAddress),           \
          (I2, StartAddress), (I2, CoilCount), (BoolArray, CoilsOnOff))                         \
  REQUEST(FC10_PresetMultiRegisters_4X, FC10PresetMultiRegistersRespond4X, (UI1, SlaveAddress), \
          (I2, StartAddress), (I2, RegisterCount), (I2Array, RegistersData))                    \
  REQUEST(FC16_MaskWriteRegister_4X, FC16MaskWriteRegisterRespond4X, (UI1, SlaveAddress),       \
          (I2, RegisterAddress), (I2, AND_Mask), (I2, OR_Mask))                                 \
  REQUEST(DirectSendData, DirectSendDataRespond, (UI1Array, OutputData))                        \
  ACTION(About)

// A request's parameters with F applied to each, comma-separated: F(kind, parameter), ...
#define TOLVANE_EACH_PARAMETER(F, ...) TOLVANE_PARAMETERS_N(__VA_ARGS__, 4, 3, 2, 1)(F, __VA_ARGS__)
#define TOLVANE_PARAMETERS_N(a, b, c, d, n, ...) TOLVANE_PARAMETERS_##n
#define TOLVANE_PARAMETERS_1(F, a) TOLVANE_PARAMETER(F, a)
#define TOLVANE_PARAMETERS_2(F, a, b) TOLVANE_PARAMETER(F, a), TOLVANE_PARAMETER(F, b)
#define TOLVANE_PARAMETERS_3(F, a, b, c) TOLVANE_PARAMETERS_2(F, a, b), TOLVANE_PARAMETER(F, c)
#define TOLVANE_PARAMETERS_4(F, a, b, c, d) \
  TOLVANE_PARAMETERS_3(F, a, b, c), TOLVANE_PARAMETER(F, d)
#define TOLVANE_PARAMETER(F, parameter) F parameter

namespace tolvane {

// The properties by their declared place, from 0.
enum class PropertyId : int {
#define TOLVANE_PROPERTY_ID(name, ...) name,
  TOLVANE_MODBUS_PROPERTIES(TOLVANE_PROPERTY_ID)
#undef TOLVANE_PROPERTY_ID
};

struct PropertyFacts {
  std::string_view name;
  bool writesIgnored;
  int saved;
  std::int32_t readDefault;
};

inline constexpr PropertyFacts kProperties[] = {
#define TOLVANE_PROPERTY_FACTS(name, type, kind, writes, saved, readDefault) \
  {#name, std::string_view(#writes) == "Ignored", saved, readDefault},
    TOLVANE_MODBUS_PROPERTIES(TOLVANE_PROPERTY_FACTS)
#undef TOLVANE_PROPERTY_FACTS
};
inline constexpr std::size_t kPropertyCount = std::size(kProperties);

constexpr const PropertyFacts& Facts(PropertyId id) {
  return kProperties[static_cast<std::size_t>(id)];
}

// The property bag's keys, in the order WriteProperties writes them.
inline constexpr std::array<PropertyId, kPropertyCount> kSavedOrder = [] {
  std::array<PropertyId, kPropertyCount> order{};
  for (std::size_t i = 0; i < kPropertyCount; ++i) {
    order[static_cast<std::size_t>(kProperties[i].saved - 1)] = static_cast<PropertyId>(i);
  }
  return order;
}();
static_assert(
    [] {
      std::array<bool, kPropertyCount> taken{};
      for (const PropertyFacts& p : kProperties) {
        if (p.saved < 1 || p.saved > static_cast<int>(kPropertyCount) || taken[p.saved - 1]) {
          return false;
        }
        taken[p.saved - 1] = true;
      }
      return true;
    }(),
    "each property has a place of its own in the bag, 1 to the number of properties");
inline constexpr std::array<std::string_view, kPropertyCount> kPersistedKeys = [] {
  std::array<std::string_view, kPropertyCount> keys{};
  for (std::size_t i = 0; i < kPropertyCount; ++i) keys[i] = Facts(kSavedOrder[i]).name;
  return keys;
}();

}  // namespace tolvane
