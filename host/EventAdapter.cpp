#include "tolvane/host/EventAdapter.h"

#include <vector>

namespace tolvane::host {

namespace {
template <typename T>
HostArray<T> Array(const std::vector<T>& values) {
  return HostArray<T>(values);
}
}  // namespace

void EventAdapter::Raise(int id, std::initializer_list<Variant> arguments) {
  const std::vector<Variant> args(arguments);
  if (handler_) handler_(*EventById(id), args);
}

void EventAdapter::FC01ReadCoilStatusRespond0X(std::int32_t id, std::int16_t status,
                                               std::int16_t error, const std::vector<bool>& data,
                                               std::int16_t count) {
  Raise(1, {id, status, error, Array(data), count});
}
void EventAdapter::FC02ReadInputStatusRespond1X(std::int32_t id, std::int16_t status,
                                                std::int16_t error, const std::vector<bool>& data,
                                                std::int16_t count) {
  Raise(2, {id, status, error, Array(data), count});
}
void EventAdapter::FC03ReadHoldingRegisterRespond4X(std::int32_t id, std::int16_t status,
                                                    std::int16_t error,
                                                    const std::vector<std::int16_t>& data,
                                                    std::int16_t count) {
  Raise(3, {id, status, error, Array(data), count});
}
void EventAdapter::FC04ReadInputRegisterRespond3X(std::int32_t id, std::int16_t status,
                                                  std::int16_t error,
                                                  const std::vector<std::int16_t>& data,
                                                  std::int16_t count) {
  Raise(4, {id, status, error, Array(data), count});
}
void EventAdapter::FC05ForceSingleCoilRespond0X(std::int32_t id, std::int16_t status,
                                                std::int16_t error) {
  Raise(5, {id, status, error});
}
void EventAdapter::FC06PresetSingleRegisterRespond4X(std::int32_t id, std::int16_t status,
                                                     std::int16_t error) {
  Raise(6, {id, status, error});
}
void EventAdapter::FC0FForceMultiCoilsRespond0X(std::int32_t id, std::int16_t status,
                                                std::int16_t error) {
  Raise(7, {id, status, error});
}
void EventAdapter::FC10PresetMultiRegistersRespond4X(std::int32_t id, std::int16_t status,
                                                     std::int16_t error) {
  Raise(8, {id, status, error});
}
void EventAdapter::FC16MaskWriteRegisterRespond4X(std::int32_t id, std::int16_t status,
                                                  std::int16_t error) {
  Raise(9, {id, status, error});
}
void EventAdapter::DirectSendDataRespond(std::int32_t id, std::int16_t status, std::int16_t error,
                                         const std::vector<std::uint8_t>& data,
                                         std::int16_t count) {
  Raise(10, {id, status, error, Array(data), count});
}
void EventAdapter::CommPortEventError(std::int32_t id, std::int16_t status, std::int16_t error) {
  Raise(11, {id, status, error});
}

}  // namespace tolvane::host
