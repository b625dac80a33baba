// What the topic layout needs of a broker connection: messages handed on in the order given, and
// subscriptions that hold on every connection. Client is the real one; tests record.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane::mqtt {

struct Message {
  // Shared: the messages of one point all go to the same topic.
  std::shared_ptr<const std::string> topic;
  std::string payload;
  bool retain = false;
  // A retained state (a device's online/offline): only the latest of its topic counts, so it is
  // never dropped for room and is sent again, as it stands, on every connection.
  bool state = false;
};

class Transport {
 public:
  using MessageHandler =
      std::function<void(const std::string& topic, std::string_view payload, bool retained)>;

  virtual ~Transport() = default;

  // Hands the message on now, or keeps it until the broker is there.
  virtual void Publish(Message message) = 0;
  // Subscribes `topic` now and on every later connection. Messages arrive at most once (QoS 0),
  // so a write that arrives by MQTT is never carried out twice.
  virtual void Subscribe(std::string topic) = 0;
  // Where messages on subscribed topics go, on the loop's thread.
  virtual void OnMessage(MessageHandler handler) = 0;
};

}  // namespace tolvane::mqtt
