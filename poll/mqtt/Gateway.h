// The poller's records as MQTT topics, over a transport:
//
//   <topic>/<line>/<device>/status          online / offline                 retained
//   <topic>/<line>/<device>/<point>         {"t":"...","value":230.1}        retained
//   <topic>/<line>/<device>/<point>/set     a JSON value to write (subscribed, writable points
//   only) <topic>/<line>/<device>/<point>/result  the write record of that write
//   <topic>/<line>/<device>/error           the error record
//   <topic>/stats                           the stats record
//
// (`<topic>/status` is the Client's.) A `set` that is not a number or true/false, is larger than
// kMaxSetPayload, or was retained by the broker (it would be carried out again on every
// connection) reaches the handler with an `error` and no value: it gets a result, and nothing goes
// to the line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "poll/mqtt/Transport.h"

namespace tolvane::mqtt {

struct PointName {
  std::string line;
  std::string device;
  std::string point;
};

struct SetRequest {
  PointName point;
  std::string value;  // the JSON value to write, when `error` is empty
  std::string error;  // why the payload is refused
};

class Gateway {
 public:
  using SetHandler = std::function<void(const SetRequest&)>;

  // `prefix` is the config's topic; names are checked by the config reader (TopicLevelFault,
  // PointLevelFault).
  Gateway(Transport& transport, std::string prefix, SetHandler onSet);

  // Subscribes the point's set topic.
  void Writable(const PointName& point);
  // `t` is the record's time, `value` its value as JSON text.
  void Value(const PointName& point, std::string_view t, std::string_view value);
  void DeviceState(std::string_view line, std::string_view device, bool online);
  void Error(std::string_view line, std::string_view device, std::string record);
  void Result(const PointName& point, std::string record);
  void Stats(std::string record);

 private:
  void Received(const std::string& topic, std::string_view payload, bool retained);
  std::shared_ptr<const std::string> Topic(std::string topic);
  std::string DeviceTopic(std::string_view line, std::string_view device) const;
  std::string PointTopic(const PointName& point) const;

  Transport& transport_;
  std::string prefix_;
  SetHandler onSet_;
  // One string per topic, shared by all its messages.
  std::unordered_map<std::string, std::shared_ptr<const std::string>> topics_;
  std::unordered_map<std::string, PointName> sets_;  // by set topic
};

}  // namespace tolvane::mqtt
