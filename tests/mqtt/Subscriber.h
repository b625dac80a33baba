// mosquitto_sub on a test broker's plain listener, as its admin user, for the broker tests: what it
// receives, line by line, as "RETAIN TOPIC PAYLOAD".
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mqtt/Broker.h"
#include "support/ChildProcess.h"
#include "support/Shell.h"

namespace tolvane::testing {

// The tests' users: admin, whom the ACL lets read and write everything, and the gateway gw1,
// which may use gw1/# alone.
inline constexpr const char* kAdminPassword = "admin-pw";
inline constexpr const char* kGatewayPassword = "Gw1-pw-never-shown";

inline BrokerConfig WithUsers(BrokerConfig config = {}) {
  config.users = {{"admin", kAdminPassword}, {"gw1", kGatewayPassword}};
  config.acl = "user admin\ntopic readwrite #\n\nuser gw1\ntopic readwrite gw1/#\n";
  return config;
}

class Subscriber {
 public:
  Subscriber(const Broker& broker, const std::string& filter, std::vector<std::string> extra = {})
      : broker_(broker), process_(Command(broker, filter, std::move(extra))) {}

  // The next line that `match` takes, reading (and keeping) everything before it.
  std::optional<std::string> WaitFor(const std::function<bool(const std::string&)>& match,
                                     std::chrono::milliseconds bound = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      const auto line = process_.ReadLine(left);
      if (!line) return std::nullopt;
      lines_.push_back(*line);
      if (match(*line)) return line;
    }
  }
  std::optional<std::string> WaitFor(const std::string& line,
                                     std::chrono::milliseconds bound = std::chrono::seconds(15)) {
    return WaitFor([&](const std::string& l) { return l == line; }, bound);
  }

  // Publishes a marker until it comes back: from then on the subscription holds.
  void Ready(const std::string& topic) {
    for (int i = 0; i < 50; ++i) {
      Publish(broker_, topic, "ready-" + std::to_string(i));
      const std::string want = "0 " + topic + " ready-" + std::to_string(i);
      if (WaitFor(want, std::chrono::milliseconds(300))) return;
    }
    FAIL() << "the subscriber never saw its marker";
  }

  const std::vector<std::string>& Lines() const { return lines_; }

  static void Publish(const Broker& broker, const std::string& topic, const std::string& payload,
                      const std::string& options = "") {
    const auto outcome = RunShell(std::string(TOLVANE_MOSQUITTO_PUB) + " -h 127.0.0.1 -p " +
                                  std::to_string(broker.PlainPort()) + " -u admin -P " +
                                  kAdminPassword + " -q 1 -t '" + topic + "' " + options +
                                  (payload.empty() ? "" : " -m '" + payload + "'") + " 2>&1");
    ASSERT_EQ(outcome.status, 0) << outcome.output;
  }

 private:
  static std::vector<std::string> Command(const Broker& broker, const std::string& filter,
                                          std::vector<std::string> extra) {
    std::vector<std::string> argv = {TOLVANE_MOSQUITTO_SUB,
                                     "-h",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(broker.PlainPort()),
                                     "-u",
                                     "admin",
                                     "-P",
                                     kAdminPassword,
                                     "-t",
                                     filter,
                                     "-F",
                                     "%r %t %p"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  const Broker& broker_;
  ChildProcess process_;
  std::vector<std::string> lines_;
};

}  // namespace tolvane::testing
