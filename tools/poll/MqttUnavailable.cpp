// A build without libmosquitto: the config reader refuses [mqtt], so no link is ever made.
#include "tools/poll/MqttLink.h"

namespace tolvane::tools {

std::unique_ptr<MqttLink> MakeMqttLink(EventLoop&, const poll::Config&, poll::Poller&,
                                       const std::string&, MqttSay, std::string& error) {
  error = "this tolvane was built without an MQTT client (libmosquitto-dev)";
  return nullptr;
}

bool MqttUsable(const poll::Config&, const std::string&, std::string& error) {
  error = "this tolvane was built without an MQTT client (libmosquitto-dev)";
  return false;
}

bool MqttBuilt() {
  return false;
}

}  // namespace tolvane::tools
