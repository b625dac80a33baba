#include "poll/mqtt/Mqtt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "poll/mqtt/Client.h"
#include "support/ScratchFolder.h"

namespace tolvane::mqtt {
namespace {
namespace TOLVANE_TEST_FILE {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct UrlCase {
  const char* url;
  bool tls;
  const char* host;
  int port;           // 0: refused
  const char* error;  // what the refusal says, in part
};

TEST(MqttSettings, BrokerUrls) {
  const std::vector<UrlCase> cases = {
      {"mqtt://127.0.0.1:1883", false, "127.0.0.1", 1883, ""},
      {"mqtt://broker", false, "broker", 1883, ""},
      {"mqtts://broker.example", true, "broker.example", 8883, ""},
      {"mqtts://broker.example:9000/", true, "broker.example", 9000, ""},
      {"mqtt://[::1]:1884", false, "::1", 1884, ""},
      {"mqtts://[fe80::1]", true, "fe80::1", 8883, ""},
      {"tcp://broker:1883", false, "", 0, "is not mqtt://HOST[:PORT]"},
      {"broker:1883", false, "", 0, "is not mqtt://HOST[:PORT]"},
      {"mqtt://", false, "", 0, "names no host"},
      {"mqtt://:1883", false, "", 0, "names no host"},
      {"mqtt://broker:0", false, "", 0, "port must be from 1 to 65535"},
      {"mqtt://broker:65536", false, "", 0, "port must be from 1 to 65535"},
      {"mqtt://broker:x", false, "", 0, "port must be from 1 to 65535"},
      {"mqtt://broker:", false, "", 0, "port must be from 1 to 65535"},
      {"mqtt://::1:1883", false, "", 0, "IPv6 address goes in brackets"},
      {"mqtt://[::1", false, "", 0, "IPv6 address goes in brackets"},
      {"mqtt://[::1]x", false, "", 0, "not :PORT"},
      {"mqtt://broker/path", false, "", 0, "is not mqtt://HOST[:PORT]"},
      {"mqtt://gw1:secret@broker", false, "", 0, "the password in password_file"},
      {"tcp://gw1:secret@broker", false, "", 0, "the password in password_file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string error;
    const auto broker = ParseBrokerUrl(c.url, error);
    if (c.port == 0) {
      ASSERT_FALSE(broker.has_value());
      EXPECT_THAT(error, HasSubstr(c.error));
      // A refused URL is named, and never shown with a password in it.
      EXPECT_THAT(error, Not(HasSubstr("secret")));
      continue;
    }
    ASSERT_TRUE(broker.has_value()) << error;
    EXPECT_EQ(broker->tls, c.tls);
    EXPECT_EQ(broker->host, c.host);
    EXPECT_EQ(broker->port, c.port);
  }
}

// Returns the keys of the faults, in order.
std::vector<std::string> FaultKeys(const Settings& settings) {
  std::vector<std::string> keys;
  for (const auto& fault : CheckSettings(settings)) keys.push_back(fault.key);
  return keys;
}

TEST(MqttSettings, FaultsNameTheirKey) {
  EXPECT_THAT(CheckSettings(Settings{}), IsEmpty());
  Settings tls;
  tls.url = "mqtts://broker";
  tls.caFile = "ca.pem";
  tls.certFile = "gw1.pem";
  tls.keyFile = "gw1.key";
  tls.username = "gw1";
  tls.passwordFile = "gw1.pass";
  tls.topic = "site/gw1";
  tls.queue = 1;
  tls.qos = 0;
  EXPECT_THAT(CheckSettings(tls), IsEmpty());

  Settings bad;
  bad.url = "http://broker";
  bad.qos = 2;
  bad.topic = "site/#";
  bad.passwordFile = "gw1.pass";
  bad.queue = -1;
  EXPECT_THAT(FaultKeys(bad),
              ::testing::ElementsAre("url", "qos", "topic", "password_file", "queue"));

  // Naming a CA means TLS: a plain URL with it is a mistake, not a quiet downgrade.
  Settings plain;
  plain.caFile = "ca.pem";
  plain.keyFile = "gw1.key";
  EXPECT_THAT(FaultKeys(plain), ::testing::ElementsAre("ca_file", "key_file", "key_file"));
  const auto faults = CheckSettings(plain);
  EXPECT_EQ(faults[0].what, "ca_file needs an mqtts:// url");
  EXPECT_EQ(faults[2].what, "key_file needs cert_file");
}

TEST(MqttSettings, TopicNames) {
  EXPECT_EQ(TopicLevelFault("meter_1-a"), std::nullopt);
  EXPECT_EQ(PointLevelFault("voltage_l1"), std::nullopt);
  EXPECT_EQ(TopicPrefixFault("tolvane/gw1"), std::nullopt);
  for (const char* name : {"a/b", "a+", "#", ""}) {
    SCOPED_TRACE(name);
    EXPECT_NE(TopicLevelFault(name), std::nullopt);
  }
  EXPECT_THAT(PointLevelFault("status").value_or(""), HasSubstr("share its device's status"));
  EXPECT_THAT(PointLevelFault("error").value_or(""), HasSubstr("share its device's error"));
  EXPECT_THAT(TopicLevelFault("\xff").value_or(""), HasSubstr("UTF-8"));
  for (const char* prefix : {"", "a/+", "$SYS/x", "tolvane/"}) {
    SCOPED_TRACE(prefix);
    EXPECT_NE(TopicPrefixFault(prefix), std::nullopt);
  }
  EXPECT_EQ(DefaultClientId("gw/1"), "tolvane-gw_1");
  EXPECT_EQ(DefaultTopic("tolvane-cabinet7"), "tolvane/tolvane-cabinet7");
}

class MqttPasswordFile : public ::testing::Test {
 protected:
  std::string Write(const std::string& text, mode_t mode) {
    folder_.Write("pass", text);
    const std::string path = folder_.Path("pass");
    ::chmod(path.c_str(), mode);
    return path;
  }
  testing::ScratchFolder folder_{"mqtt-password"};
};

TEST_F(MqttPasswordFile, FirstLineOfAPrivateFile) {
  for (const char* text : {"s3cret", "s3cret\n", "s3cret\r\n", "s3cret\nsecond line\n"}) {
    std::string password, error;
    ASSERT_TRUE(ReadPasswordFile(Write(text, 0600), password, error)) << error;
    EXPECT_EQ(password, "s3cret");
  }
  std::string password, error;
  EXPECT_TRUE(ReadPasswordFile(Write("s3cret", 0640), password, error)) << error;
  EXPECT_TRUE(ReadPasswordFile(Write("s3cret", 0400), password, error)) << error;
}

TEST_F(MqttPasswordFile, RefusedFilesSayWhyAndNeverShowThePassword) {
  struct Case {
    std::string text;
    mode_t mode;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"s3cret", 0644, "may be read or changed by other users"},
      {"s3cret", 0604, "may be read or changed by other users"},
      {"s3cret", 0620, "may be read or changed by other users"},
      {"", 0600, "its first line is empty"},
      {"\ns3cret", 0600, "its first line is empty"},
      {std::string(70000, 'x'), 0600, "longer than 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::string password = "untouched", error;
    const std::string path = Write(c.text, c.mode);
    EXPECT_FALSE(ReadPasswordFile(path, password, error));
    EXPECT_THAT(error, HasSubstr("password_file " + path));
    EXPECT_THAT(error, HasSubstr(c.error));
    EXPECT_THAT(error, Not(HasSubstr("s3cret")));
    EXPECT_EQ(password, "untouched");
  }
  std::string password, error;
  EXPECT_FALSE(ReadPasswordFile(folder_.Path("missing"), password, error));
  EXPECT_THAT(error, HasSubstr("No such file"));
  EXPECT_FALSE(ReadPasswordFile(folder_.Folder().string(), password, error));
  EXPECT_THAT(error, HasSubstr("is not a regular file"));
}

TEST_F(MqttPasswordFile, ResolvedSettingsCarryThePasswordAndDefaults) {
  Settings settings;
  settings.url = "mqtts://broker.example";
  settings.username = "gw1";
  settings.passwordFile = Write("s3cret\n", 0600);
  std::string error;
  const auto options = ResolveSettings(settings, "cabinet7", error);
  ASSERT_TRUE(options.has_value()) << error;
  EXPECT_EQ(options->connect.password, "s3cret");
  EXPECT_EQ(options->connect.clientId, "tolvane-cabinet7");
  EXPECT_EQ(options->topic, "tolvane/tolvane-cabinet7");
  EXPECT_TRUE(options->connect.broker.tls);
  EXPECT_EQ(options->connect.broker.port, 8883);

  settings.passwordFile = Write("s3cret\n", 0644);
  EXPECT_FALSE(ResolveSettings(settings, "cabinet7", error).has_value());
  EXPECT_THAT(error, HasSubstr("chmod 600"));
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::mqtt
