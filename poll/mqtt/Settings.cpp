#include "poll/mqtt/Mqtt.h"

namespace tolvane::mqtt {

namespace {

// A queue far beyond a day of a large gateway's values would only postpone running out of memory.
constexpr std::int64_t kMaxQueue = 10'000'000;
// MQTT strings carry a 16-bit length.
constexpr std::size_t kMaxString = 65535;

std::string TopicSafe(std::string_view hostName) {
  std::string safe = hostName.empty() ? std::string("localhost") : std::string(hostName);
  for (char& c : safe) {
    if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return safe;
}

bool HasNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::string DefaultClientId(std::string_view hostName) {
  return "tolvane-" + TopicSafe(hostName);
}

std::string DefaultTopic(std::string_view hostName) {
  return "tolvane/" + TopicSafe(hostName);
}

std::vector<Fault> CheckSettings(const Settings& s) {
  std::vector<Fault> faults;
  std::string error;
  const auto broker = ParseBrokerUrl(s.url, error);
  if (!broker) faults.push_back({"url", error});
  if (s.qos != 0 && s.qos != 1) faults.push_back({"qos", "qos must be 0 or 1"});
  if (!s.topic.empty()) {
    if (auto fault = TopicPrefixFault(s.topic)) faults.push_back({"topic", *fault});
  }
  if (HasNul(s.clientId) || s.clientId.size() > kMaxString) {
    faults.push_back({"client_id", "client_id must be text of at most 65535 bytes"});
  }
  if (HasNul(s.username) || s.username.size() > kMaxString) {
    faults.push_back({"username", "username must be text of at most 65535 bytes"});
  }
  if (!s.passwordFile.empty() && s.username.empty()) {
    faults.push_back({"password_file", "password_file needs username"});
  }
  if (s.queue < 1 || s.queue > kMaxQueue) {
    faults.push_back({"queue", "queue must be from 1 to " + std::to_string(kMaxQueue)});
  }
  if (broker && !broker->tls) {
    // A user who names a CA or a certificate means TLS; sending a password in the clear instead
    // would be the worst reading of it.
    for (const auto& [key, value] :
         {std::pair<const char*, const std::string&>{"ca_file", s.caFile},
          {"cert_file", s.certFile},
          {"key_file", s.keyFile}}) {
      if (!value.empty()) faults.push_back({key, std::string(key) + " needs an mqtts:// url"});
    }
  }
  if (s.certFile.empty() != s.keyFile.empty()) {
    faults.push_back(s.certFile.empty() ? Fault{"key_file", "key_file needs cert_file"}
                                        : Fault{"cert_file", "cert_file needs key_file"});
  }
  return faults;
}

}  // namespace tolvane::mqtt
