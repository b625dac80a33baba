/*
 * Each check returns the message for the first fault it meets, or nullopt when there is none. The
 * tests for emptiness and length come first: front() and back() need a character, and the length
 * handed to mosquitto as an int stays small. PointLevelFault puts its reserved names before the
 * checks of TopicLevelFault, and the UTF-8 test comes last for names and prefix alike.
 */
#include "poll/mqtt/Mqtt.h"

#include <mosquitto.h>

namespace tolvane::mqtt {

namespace {

// Room left in MQTT's 65535-byte topic for the levels after the prefix.
constexpr std::size_t kMaxPrefix = 1024;

std::optional<std::string> TextFault(std::string_view text, const std::string& what) {
  if (text.find('\0') != std::string_view::npos ||
      mosquitto_validate_utf8(text.data(), static_cast<int>(text.size())) != MOSQ_ERR_SUCCESS) {
    return what + " is not valid UTF-8 text";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> TopicLevelFault(std::string_view name) {
  const std::string what = "'" + std::string(name) + "'";
  if (name.empty()) return "an empty name cannot stand in a topic";
  // A prefix and three names of 1024 bytes each, with four slashes and "result", make 4106 bytes,
  // well within MQTT's limit.
  if (name.size() > kMaxPrefix) return what + " is too long for a topic level";
  if (name.find_first_of("/+#") != std::string_view::npos) {
    return what + " holds '/', '+' or '#', which cannot stand in one level of a topic";
  }
  return TextFault(name, what);
}

std::optional<std::string> PointLevelFault(std::string_view name) {
  if (name == "status" || name == "error") {
    return "a point named '" + std::string(name) + "' would share its device's " +
           std::string(name) + " topic";
  }
  return TopicLevelFault(name);
}

// Unlike a single level, the prefix may hold '/' inside: "plant/hall" gives two levels.
std::optional<std::string> TopicPrefixFault(std::string_view prefix) {
  const std::string what = "topic '" + std::string(prefix) + "'";
  if (prefix.empty()) return "topic must not be empty";
  if (prefix.size() > kMaxPrefix) return what + " is longer than 1024 bytes";
  if (prefix.find_first_of("+#") != std::string_view::npos) {
    return what + " holds a wildcard ('+' or '#')";
  }
  // $SYS and the like belong to the broker.
  if (prefix.front() == '$') return what + " starts with '$', which brokers keep for themselves";
  if (prefix.back() == '/') return what + " ends with '/'";
  return TextFault(prefix, what);
}

}  // namespace tolvane::mqtt
