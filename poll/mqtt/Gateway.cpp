/*
 * Turns values, device states, errors, results and stats into messages on topics under one prefix,
 * and hands them to the transport. In the other direction, a point's `/set` topic is recorded and
 * subscribed to, and a message arriving there is looked up, parsed and passed to the set handler.
 */
#include "poll/mqtt/Gateway.h"

#include <utility>

#include "poll/mqtt/Mqtt.h"

namespace tolvane::mqtt {

Gateway::Gateway(Transport& transport, std::string prefix, SetHandler onSet)
    : transport_(transport), prefix_(std::move(prefix)), onSet_(std::move(onSet)) {
  // The handler keeps `this`, so the transport must not deliver a message once the Gateway is
  // gone.
  transport_.OnMessage([this](const std::string& topic, std::string_view payload, bool retained) {
    Received(topic, payload, retained);
  });
}

std::shared_ptr<const std::string> Gateway::Topic(std::string topic) {
  // The lookup copies the text into the key before the move below empties it; later messages on
  // that topic share one string.
  auto& shared = topics_[topic];
  if (!shared) shared = std::make_shared<const std::string>(std::move(topic));
  return shared;
}

std::string Gateway::DeviceTopic(std::string_view line, std::string_view device) const {
  std::string topic = prefix_;
  topic.append("/").append(line).append("/").append(device);
  return topic;
}

std::string Gateway::PointTopic(const PointName& point) const {
  return DeviceTopic(point.line, point.device) + "/" + point.point;
}

void Gateway::Writable(const PointName& point) {
  std::string topic = PointTopic(point) + "/set";
  // Recorded before subscribing, since `topic` is moved away next and Received drops topics it
  // cannot find.
  sets_.emplace(topic, point);
  transport_.Subscribe(std::move(topic));
}

void Gateway::Value(const PointName& point, std::string_view t, std::string_view value) {
  std::string payload;
  payload.reserve(t.size() + value.size() + 16);
  // Nothing is escaped or quoted here: `value` must already be JSON, so 21.5 goes in bare and text
  // needs its own quotes.
  payload.append(R"({"t":")").append(t).append(R"(","value":)").append(value).append("}");
  transport_.Publish({Topic(PointTopic(point)), std::move(payload), true, false});
}

void Gateway::DeviceState(std::string_view line, std::string_view device, bool online) {
  transport_.Publish(
      {Topic(DeviceTopic(line, device) + "/status"), online ? "online" : "offline", true, true});
}

void Gateway::Error(std::string_view line, std::string_view device, std::string record) {
  transport_.Publish(
      {Topic(DeviceTopic(line, device) + "/error"), std::move(record), false, false});
}

void Gateway::Result(const PointName& point, std::string record) {
  transport_.Publish({Topic(PointTopic(point) + "/result"), std::move(record), false, false});
}

void Gateway::Stats(std::string record) {
  transport_.Publish({Topic(prefix_ + "/stats"), std::move(record), false, false});
}

void Gateway::Received(const std::string& topic, std::string_view payload, bool retained) {
  const auto found = sets_.find(topic);
  if (found == sets_.end() || !onSet_) return;
  SetRequest request{found->second, "", ""};
  if (retained) {
    // The broker would deliver a retained set again on each new subscription, repeating an old
    // write; the handler gets the error and an empty value.
    request.error = "a retained set is not carried out (publish set without retain)";
  } else {
    SetPayload parsed = ParseSetPayload(payload);
    request.value = std::move(parsed.value);
    request.error = std::move(parsed.error);
  }
  onSet_(request);
}

}  // namespace tolvane::mqtt
