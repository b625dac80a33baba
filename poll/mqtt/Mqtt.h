// The poller's MQTT side, its pure parts: the [mqtt] table and what is checked in it, the broker's
// URL, the password file, topic names and `set` payloads. Nothing here touches the network or a
// clock; Client.h is the connection on the event loop, Gateway.h the topic layout over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::mqtt {

// The [mqtt] table as the config gives it; empty strings are keys left out.
struct Settings {
  std::string url = "mqtt://127.0.0.1:1883";
  std::string clientId;  // empty: DefaultClientId()
  std::string topic;     // empty: DefaultTopic() of the client id
  int qos = 1;
  std::string username;
  std::string passwordFile;
  std::string caFile;  // mqtts: empty trusts the system's certificate authorities
  std::string certFile;
  std::string keyFile;
  std::int64_t queue = 100000;
};

// "tolvane-<host name>", the host name as it may stand in a topic; "tolvane/<client id>".
std::string DefaultClientId(std::string_view hostName);
std::string DefaultTopic(std::string_view clientId);

// What is wrong with one key of the table, for the config checker to place in the file.
struct Fault {
  std::string key;  // "url", "qos", ...
  std::string what;
};
// Every fault of the table, without reading any file (ReadPasswordFile does that).
std::vector<Fault> CheckSettings(const Settings& settings);

// mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883); an IPv6 address in brackets.
struct Broker {
  bool tls = false;
  std::string host;
  std::uint16_t port = 0;
};
// nullopt with `error` set when the URL is not one of the forms above.
std::optional<Broker> ParseBrokerUrl(std::string_view url, std::string& error);

// The first line of the file, without its line end. Refuses (false, `error` naming the file and
// the fix, never its content) a file that is not a regular file, that others may read or write
// or its group may write, whose first line is empty, or longer than MQTT allows.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

// What is wrong with a line's or a device's name as one level of a topic; nullopt when nothing is.
std::optional<std::string> TopicLevelFault(std::string_view name);
// The same for a point's name, whose level sits beside its device's `status` and `error`.
std::optional<std::string> PointLevelFault(std::string_view name);
// What is wrong with the prefix of every topic.
std::optional<std::string> TopicPrefixFault(std::string_view prefix);

// The largest `set` payload looked at; a JSON number or true/false is far shorter.
inline constexpr std::size_t kMaxSetPayload = 256;

// A `set` payload checked: `value` is the JSON value (spaces around it removed) when it may be
// written, `error` says why not otherwise. Whether the point takes the value is the writer's check.
struct SetPayload {
  std::string value;
  std::string error;
};
SetPayload ParseSetPayload(std::string_view payload);

// The kind of the one JSON value (RFC 8259) that `text` holds, blanks around it allowed; nullopt
// when it holds something else. More than 64 levels of nesting are refused.
enum class JsonKind { kNumber, kTrue, kFalse, kNull, kString, kArray, kObject };
std::optional<JsonKind> JsonValueKind(std::string_view text);

}  // namespace tolvane::mqtt
