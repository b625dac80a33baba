// The control's events seen generically: each arrives as its description (id, name, parameters)
// with its arguments as Variants in declared order.
#pragma once

#include <functional>
#include <span>

#include "tolvane/control/ModbusEvents.h"
#include "tolvane/host/TypeLibrary.h"

namespace tolvane::host {

class EventAdapter : public ModbusEvents {
 public:
  using Handler = std::function<void(const EventInfo& event, std::span<const Variant> arguments)>;
  explicit EventAdapter(Handler handler) : handler_(std::move(handler)) {}

  void FC01ReadCoilStatusRespond0X(std::int32_t TransactionID, std::int16_t CommStatus,
                                   std::int16_t CommError, const std::vector<bool>& CoilsOnOff,
                                   std::int16_t CoilsCount) override;
  void FC02ReadInputStatusRespond1X(std::int32_t TransactionID, std::int16_t CommStatus,
                                    std::int16_t CommError, const std::vector<bool>& InputData,
                                    std::int16_t InputsCount) override;
  void FC03ReadHoldingRegisterRespond4X(std::int32_t TransactionID, std::int16_t CommStatus,
                                        std::int16_t CommError,
                                        const std::vector<std::int16_t>& RegisterData,
                                        std::int16_t RegistersCount) override;
  void FC04ReadInputRegisterRespond3X(std::int32_t TransactionID, std::int16_t CommStatus,
                                      std::int16_t CommError,
                                      const std::vector<std::int16_t>& RegisterData,
                                      std::int16_t RegistersCount) override;
  void FC05ForceSingleCoilRespond0X(std::int32_t TransactionID, std::int16_t CommStatus,
                                    std::int16_t CommError) override;
  void FC06PresetSingleRegisterRespond4X(std::int32_t TransactionID, std::int16_t CommStatus,
                                         std::int16_t CommError) override;
  void FC0FForceMultiCoilsRespond0X(std::int32_t TransactionID, std::int16_t CommStatus,
                                    std::int16_t CommError) override;
  void FC10PresetMultiRegistersRespond4X(std::int32_t TransactionID, std::int16_t CommStatus,
                                         std::int16_t CommError) override;
  void FC16MaskWriteRegisterRespond4X(std::int32_t TransactionID, std::int16_t CommStatus,
                                      std::int16_t CommError) override;
  void DirectSendDataRespond(std::int32_t TransactionID, std::int16_t CommStatus,
                             std::int16_t CommError, const std::vector<std::uint8_t>& InputData,
                             std::int16_t InputByteCount) override;
  void CommPortEventError(std::int32_t TransactionID, std::int16_t CommStatus,
                          std::int16_t CommError) override;

 private:
  void Raise(int id, std::initializer_list<Variant> arguments);
  Handler handler_;
};

}  // namespace tolvane::host
