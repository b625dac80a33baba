// The broker client against Debian's mosquitto, each test with a broker of its own on a free port
// of the loopback, checked from the other side with mosquitto_sub and mosquitto_pub.
#include "poll/mqtt/Client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/Broker.h"
#include "mqtt/Subscriber.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"
#include "support/ScratchFolder.h"
#include "support/Shell.h"

namespace tolvane::testing {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The test gateway (tests/mqtt/MqttGateway.cpp) as gw1 on `url`.
std::unique_ptr<ChildProcess> Gateway(const std::string& url, std::vector<std::string> args) {
  std::vector<std::string> argv = {TOLVANE_MQTT_GATEWAY, "--url", url, "--topic", "gw1",
                                   "--client-id",        "gw1"};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(argv);
}

std::vector<std::string> Login(const Broker& broker,
                               const std::string& password = kGatewayPassword) {
  return {"--username", "gw1", "--password-file", broker.PasswordFile("gw1.pass", password)};
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The value of a value message ("1 gw1/l1/d1/p1 {"t":"...","value":17}"); nullopt otherwise.
std::optional<long> ValueOf(const std::string& line) {
  if (line.find(" gw1/l1/d1/p1 {") == std::string::npos) return std::nullopt;
  const auto at = line.find("\"value\":");
  if (at == std::string::npos) return std::nullopt;
  return std::stol(line.substr(at + 8));
}

// "STATS sent=3 dropped=0 ..." as numbers by name.
std::map<std::string, long> Figures(const std::string& output, const std::string& tag) {
  std::map<std::string, long> figures;
  const auto at = output.find(tag + " ");
  if (at == std::string::npos) return figures;
  const std::string line = output.substr(at, output.find('\n', at) - at);
  std::size_t from = tag.size() + 1;
  while (from < line.size()) {
    const auto equals = line.find('=', from);
    const auto space = line.find(' ', from);
    const auto end = space == std::string::npos ? line.size() : space;
    if (equals == std::string::npos) break;
    figures[line.substr(from, equals - from)] =
        std::stol(line.substr(equals + 1, end - equals - 1));
    from = end + 1;
  }
  return figures;
}

long Count(const std::string& text, const std::string& part) {
  long count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(MqttBroker, RecordsAndStatesArriveOnTheirTopicsWithTheirRetainFlags) {
  ScratchFolder folder("mqtt-topics");
  Broker broker(folder, WithUsers());
  Subscriber live(broker, "gw1/#");
  live.Ready("gw1/_ready");

  auto gateway = Gateway(
      broker.Url(),
      Joined(Login(broker), {"--records", "--values", "3", "--interval-ms", "50", "--for", "1"}));
  ASSERT_TRUE(live.WaitFor("0 gw1/status offline")) << gateway->Errors();
  ASSERT_EQ(gateway->Wait(), 0) << gateway->Errors();
  EXPECT_EQ(gateway->Errors(), "");

  const auto& lines = live.Lines();
  const auto arrived = [&](const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
  };
  for (const char* topic : {"gw1/status online", "gw1/l1/d1/status online", "gw1/l1/d1/error {",
                            "gw1/l1/d1/p1/result {", "gw1/stats {", "gw1/l1/d1/p1 {\"t\":\""}) {
    EXPECT_TRUE(arrived(std::string("0 ") + topic)) << topic << " did not arrive";
  }
  EXPECT_THAT(lines, Contains(AllOf(StartsWith("0 gw1/l1/d1/p1 {\"t\":\"20"),
                                    HasSubstr("Z\",\"value\":3}"))));
  EXPECT_THAT(lines, Contains(HasSubstr(R"("error":"timeout","points":["p1"])")));

  // A subscriber that comes later gets exactly what was retained, as it last stood.
  Subscriber later(broker, "gw1/#", {"-W", "2"});
  later.WaitFor([](const std::string&) { return false; }, 3s);
  std::vector<std::string> retained = later.Lines();
  std::sort(retained.begin(), retained.end());
  ASSERT_EQ(retained.size(), 3u) << ::testing::PrintToString(retained);
  EXPECT_THAT(retained[0],
              AllOf(StartsWith("1 gw1/l1/d1/p1 {\"t\":\"20"), HasSubstr("\"value\":3}")));
  EXPECT_EQ(retained[1], "1 gw1/l1/d1/status online");
  EXPECT_EQ(retained[2], "1 gw1/status offline");
}

TEST(MqttBroker, TheBrokerPublishesTheWillWhenTheGatewayIsKilled) {
  ScratchFolder folder("mqtt-will");
  Broker broker(folder, WithUsers());
  Subscriber live(broker, "gw1/status");
  live.Ready("gw1/status");

  auto gateway = Gateway(broker.Url(), Login(broker));
  ASSERT_TRUE(live.WaitFor("0 gw1/status online")) << gateway->Errors();
  gateway->Signal(SIGKILL);
  EXPECT_TRUE(live.WaitFor("0 gw1/status offline", 5s)) << broker.Log();
  Subscriber later(broker, "gw1/status", {"-C", "1"});
  EXPECT_TRUE(later.WaitFor("1 gw1/status offline", 5s));
}

TEST(MqttBroker, ABrokerAwayForTenSecondsLosesNoMessageAndKeepsTheirOrder) {
  ScratchFolder folder("mqtt-restart");
  BrokerConfig config = WithUsers();
  config.persistence = true;  // the subscriber's session outlives the restart
  Broker broker(folder, config);
  Subscriber live(broker, "gw1/l1/d1/p1", {"-c", "-i", "checker", "-q", "1"});
  live.Ready("gw1/l1/d1/p1");

  constexpr long kValues = 300;
  auto gateway =
      Gateway(broker.Url(),
              Joined(Login(broker), {"--qos", "1", "--values", "300", "--interval-ms", "40"}));
  ASSERT_TRUE(live.WaitFor([](const std::string& l) { return ValueOf(l).value_or(0) >= 50; }))
      << gateway->Errors();
  broker.Stop();
  std::this_thread::sleep_for(10s);  // the outage itself
  broker.Start();
  ASSERT_TRUE(live.WaitFor([&](const std::string& l) { return ValueOf(l) == kValues; }, 60s))
      << gateway->Errors();

  // At QoS 1 a message may come twice (sent again after the drop); none is missing, and each
  // first arrives after the one before it.
  std::vector<long> first;
  for (const auto& line : live.Lines()) {
    const auto value = ValueOf(line);
    if (value && std::find(first.begin(), first.end(), *value) == first.end()) {
      first.push_back(*value);
    }
  }
  std::vector<long> expected(kValues);
  for (long i = 0; i < kValues; ++i) expected[i] = i + 1;
  EXPECT_EQ(first, expected);
  gateway->Signal(SIGTERM);
  gateway->Wait();
  EXPECT_EQ(Count(gateway->Errors(), "lost the connection: the connection was lost"), 1)
      << gateway->Errors();
  EXPECT_EQ(Count(gateway->Errors(), ": connected\n"), 1) << gateway->Errors();
}

TEST(MqttBroker, PastTheQueueTheOldestGoAndAreCounted) {
  ScratchFolder folder("mqtt-queue");
  // Nothing listens where the gateway is sent, until the test starts a broker there.
  const int port = FreePort();
  auto gateway = Gateway("mqtt://127.0.0.1:" + std::to_string(port),
                         {"--queue", "50", "--values", "200", "--interval-ms", "2", "--for", "4"});
  std::this_thread::sleep_for(1500ms);  // the values are made while nothing listens
  // A broker without users on that port: the gateway's next attempt gets through.
  folder.Write("mosquitto.conf",
               "listener " + std::to_string(port) + " 127.0.0.1\n" + "allow_anonymous true\n");
  ChildProcess mosquitto({TOLVANE_MOSQUITTO, "-c", folder.Path("mosquitto.conf")});
  ASSERT_EQ(gateway->Wait(20s), 0) << gateway->Errors();
  const auto stats = Figures(gateway->Output(), "STATS");
  EXPECT_EQ(stats.at("dropped"), 150) << gateway->Output();
  EXPECT_EQ(stats.at("sent"), 50) << gateway->Output();
  EXPECT_EQ(Count(gateway->Errors(), "the oldest go"), 1) << gateway->Errors();
  EXPECT_EQ(Count(gateway->Errors(), "Connection refused"), 1) << gateway->Errors();
}

// A listener that never accepts by itself: its kernel completes the TCP handshake (or, with its
// backlog `full` of fillers, never answers a SYN), and nothing speaks MQTT or TLS on it.
class SilentListener {
 public:
  // With a backlog of 0 one connection completes; the rest wait for an answer to their SYN.
  explicit SilentListener(bool full) : listener_(full ? 0 : 16) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener_.Port());
    for (int i = 0; full && i < 4; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(filler);
    }
  }
  ~SilentListener() {
    for (const int fd : fillers_) ::close(fd);
  }
  int Port() const { return listener_.Port(); }

  // The fillers go: the one that got in is accepted and closed, the others stop trying, and the
  // next SYN gets through.
  void Clear() {
    for (const int fd : fillers_) ::close(fd);
    fillers_.clear();
    const int filler = listener_.Accept(1s);
    if (filler >= 0) ::close(filler);
  }
  int Accept(std::chrono::milliseconds bound) { return listener_.Accept(bound); }

 private:
  LoopbackListener listener_;
  std::vector<int> fillers_;
};

struct SilentCase {
  const char* name;
  const char* scheme;
  bool full;
  const char* said;
};

class MqttBlackHole : public ::testing::TestWithParam<SilentCase> {};

TEST_P(MqttBlackHole, TakesNoTimeFromTheLoop) {
  const SilentCase& c = GetParam();
  SilentListener listener(c.full);
  const std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(listener.Port());
  auto gateway = Gateway(url, {"--connect-timeout-ms", "1000", "--values", "1000", "--interval-ms",
                               "5", "--for", "6"});
  ASSERT_EQ(gateway->Wait(20s), 0) << gateway->Errors();
  const auto late = Figures(gateway->Output(), "LATE");
  // A loop that waited for the broker even once would be late by a whole connect timeout.
  std::cout << gateway->Output().substr(gateway->Output().find("LATE"));
  EXPECT_GT(late.at("count"), 400);
  EXPECT_LT(late.at("max_ms"), 250) << gateway->Output();
  // Three attempts (at 0, 2 and 5 s), one line.
  EXPECT_EQ(Count(gateway->Errors(), c.said), 1) << gateway->Errors();
  EXPECT_EQ(Figures(gateway->Output(), "STATS").at("waiting"), 1000) << gateway->Output();
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, MqttBlackHole,
    ::testing::Values(
        SilentCase{"AcceptsNothing", "mqtt", false, "the broker did not answer within 1000 ms"},
        SilentCase{"AcceptsNothingTls", "mqtts", false, "the broker did not answer within 1000 ms"},
        SilentCase{"AnswersNoSyn", "mqtt", true, "no connection within 1000 ms"},
        SilentCase{"AnswersNoSynTls", "mqtts", true, "no connection within 1000 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

// A listener whose backlog is full at first, so that a connect to it stays pending; after
// `after` the backlog is cleared, the client's next SYN (a second on) gets through, and what
// comes is relayed to `upstream`: the TCP connect finishes long after the TLS layer first tried
// to write.
class LateListener {
 public:
  LateListener(int upstream, std::chrono::milliseconds after) : listener_(true) {
    thread_ = std::thread([this, upstream, after] { Serve(upstream, after); });
  }
  ~LateListener() {
    stop_ = true;
    thread_.join();
  }
  int Port() const { return listener_.Port(); }

 private:
  void Serve(int upstream, std::chrono::milliseconds after) {
    std::this_thread::sleep_for(after);  // the client's first SYN goes unanswered meanwhile
    listener_.Clear();
    const int client = listener_.Accept(5s);
    if (client < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(upstream));
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      bool open = true;
      while (open && !stop_) {
        if (::poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
          if (fds[i].revents == 0) continue;
          char chunk[16384];
          const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
          if (n <= 0 || ::write(fds[1 - i].fd, chunk, static_cast<std::size_t>(n)) != n) {
            open = false;
          }
        }
      }
    }
    ::close(server);
    ::close(client);
  }

  SilentListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(MqttBroker, ATlsConnectThatFinishesLateStillGetsThrough) {
  ScratchFolder folder("mqtt-late");
  BrokerConfig config = WithUsers();
  config.tls = true;
  Broker broker(folder, config);
  LateListener late(broker.Port(), 300ms);
  Subscriber live(broker, "gw1/#");
  live.Ready("gw1/_ready");
  // The broker's certificate names 127.0.0.1, which the relay's address is too.
  auto gateway = Gateway("mqtts://127.0.0.1:" + std::to_string(late.Port()),
                         Joined(Login(broker), {"--ca-file", broker.CaFile(), "--values", "20",
                                                "--interval-ms", "100", "--for", "3"}));
  EXPECT_TRUE(live.WaitFor([](const std::string& l) { return ValueOf(l) == 20; }))
      << gateway->Errors();
  ASSERT_EQ(gateway->Wait(), 0) << gateway->Errors();
  EXPECT_EQ(gateway->Errors(), "");
  EXPECT_EQ(Figures(gateway->Output(), "STATS").at("sent"), 20) << gateway->Output();
  EXPECT_LT(Figures(gateway->Output(), "LATE").at("max_ms"), 250) << gateway->Output();
}

struct RefusalCase {
  const char* name;
  bool tls;
  const char* serverNames;
  bool rightCa;
  const char* password;
  const char* said;
};

class MqttRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MqttRefusal, IsSaidOnceAndTheLoopGoesOn) {
  const RefusalCase& c = GetParam();
  ScratchFolder folder("mqtt-refusal");
  BrokerConfig config = WithUsers();
  config.tls = c.tls;
  config.serverNames = c.serverNames;
  Broker broker(folder, config);
  auto args =
      Joined(Login(broker, c.password), {"--values", "100", "--interval-ms", "10", "--for", "3.5"});
  if (c.tls) args = Joined(args, {"--ca-file", c.rightCa ? broker.CaFile() : broker.OtherCaFile()});
  auto gateway = Gateway(broker.Url(), args);
  ASSERT_EQ(gateway->Wait(20s), 0) << gateway->Errors();
  // Attempts at 0, 1 and 3 s: one line says why.
  EXPECT_EQ(Count(gateway->Errors(), c.said), 1) << gateway->Errors();
  EXPECT_EQ(Count(gateway->Errors(), "\n"), 2) << gateway->Errors();
  EXPECT_THAT(gateway->Errors(), HasSubstr(": 100 messages did not reach the broker\n"));
  EXPECT_THAT(gateway->Errors(), StartsWith("mqtt: " + broker.Url() + ": "));
  EXPECT_THAT(gateway->Errors() + gateway->Output(), Not(HasSubstr(kGatewayPassword)));
  EXPECT_THAT(gateway->Errors() + gateway->Output(), Not(HasSubstr(c.password)));
  EXPECT_GT(Figures(gateway->Output(), "LATE").at("count"), 300);
  EXPECT_EQ(Figures(gateway->Output(), "STATS").at("connects"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Brokers, MqttRefusal,
    ::testing::Values(
        RefusalCase{"WrongPassword", false, "DNS:localhost", true, "wrong-pw",
                    "the broker refused the connection: Not authorized (check username and "
                    "password_file)"},
        RefusalCase{"WrongCa", true, "DNS:localhost,IP:127.0.0.1", false, kGatewayPassword,
                    "TLS with 127.0.0.1 failed: certificate verify failed (is ca_file the "
                    "authority that signed the broker's certificate?)"},
        RefusalCase{"NameNotInTheCertificate", true, "DNS:broker.example", true, kGatewayPassword,
                    "TLS with 127.0.0.1 failed: the broker's certificate is not for 127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MqttBroker, TlsWithAClientCertificate) {
  ScratchFolder folder("mqtt-tls");
  BrokerConfig config = WithUsers();
  config.tls = true;
  config.requireCertificate = true;
  Broker broker(folder, config);
  Subscriber live(broker, "gw1/#");
  live.Ready("gw1/_ready");
  auto gateway =
      Gateway(broker.Url(),
              Joined(Login(broker), {"--ca-file", broker.CaFile(), "--cert-file",
                                     broker.ClientCertFile(), "--key-file", broker.ClientKeyFile(),
                                     "--values", "5", "--interval-ms", "20", "--for", "1"}));
  EXPECT_TRUE(live.WaitFor([](const std::string& l) { return ValueOf(l) == 5; }))
      << gateway->Errors();
  ASSERT_EQ(gateway->Wait(), 0);
  EXPECT_EQ(gateway->Errors(), "");
  EXPECT_EQ(Figures(gateway->Output(), "STATS").at("sent"), 5);

  // Without its certificate the broker will not have it.
  auto refused =
      Gateway(broker.Url(), Joined(Login(broker), {"--ca-file", broker.CaFile(), "--for", "1.5"}));
  ASSERT_EQ(refused->Wait(), 0);
  EXPECT_EQ(Figures(refused->Output(), "STATS").at("connects"), 0);
  // Its alert says so, unless the gateway's write met the closed connection before reading it.
  EXPECT_THAT(refused->Errors(),
              AllOf(StartsWith("mqtt: " + broker.Url() + ": the broker ended the TLS session"),
                    HasSubstr("client certificate")));

  // An encrypted key is refused rather than asked for on the terminal.
  const std::string encrypted = folder.Path("encrypted.key");
  ASSERT_EQ(RunShell(std::string(TOLVANE_OPENSSL) + " ec -in " + broker.ClientKeyFile() + " -out " +
                     encrypted + " -aes256 -passout pass:secret 2>&1")
                .status,
            0);
  auto locked = Gateway(
      broker.Url(),
      Joined(Login(broker), {"--ca-file", broker.CaFile(), "--cert-file", broker.ClientCertFile(),
                             "--key-file", encrypted, "--for", "1.5"}));
  ASSERT_EQ(locked->Wait(), 0);
  EXPECT_EQ(Count(locked->Errors(),
                  "cannot load key_file " + encrypted + " (it must be an unencrypted PEM key"),
            1)
      << locked->Errors();
}

TEST(MqttBroker, SetPayloadsAreCheckedBeforeTheyReachTheWritePath) {
  ScratchFolder folder("mqtt-set");
  Broker broker(folder, WithUsers());
  // Left retained before the gateway starts: it would be carried out on every connection.
  Subscriber::Publish(broker, "gw1/l1/d1/sp/set", "19", "-r");
  Subscriber results(broker, "gw1/l1/d1/+/result");
  results.Ready("gw1/l1/d1/_ready/result");
  auto gateway = Gateway(broker.Url(), Joined(Login(broker), {"--writable", "sp"}));
  const auto resultSaying = [&](const std::string& error) {
    return results.WaitFor([&](const std::string& l) {
      return l.starts_with("0 gw1/l1/d1/sp/result {") && l.find(error) != std::string::npos;
    });
  };
  ASSERT_TRUE(resultSaying("a retained set is not carried out")) << gateway->Errors();
  // Clearing it is an empty set, live.
  Subscriber::Publish(broker, "gw1/l1/d1/sp/set", "", "-r -n");
  ASSERT_TRUE(resultSaying("the payload is not JSON"));

  folder.Write("huge", std::string(100000, '7'));
  const std::vector<std::pair<std::string, std::string>> sets = {
      {"-m abc", "the payload is not JSON"},
      {"-m '\"21.5\"'", "a set takes a number, true or false"},
      {"-m '{\"value\":1}'", "a set takes a number, true or false"},
      {"-f " + folder.Path("huge"), "the payload is 100000 bytes; a set takes at most 256"},
  };
  for (const auto& [payload, error] : sets) {
    Subscriber::Publish(broker, "gw1/l1/d1/sp/set", "", payload);
    EXPECT_TRUE(resultSaying(error)) << error;
  }
  // A point that is not writable has no set topic: nothing comes of a set on it.
  Subscriber::Publish(broker, "gw1/l1/d1/p1/set", "5");
  Subscriber::Publish(broker, "gw1/l1/d1/sp/set", "21.5");
  EXPECT_TRUE(results.WaitFor(
      [](const std::string& l) { return l.find("\"result\":\"ok\"") != std::string::npos; }));
  gateway->Signal(SIGTERM);
  gateway->Wait();
  // What reached the write path: the one good value, once.
  EXPECT_EQ(Count(gateway->Output(), "SET "), 1) << gateway->Output();
  EXPECT_THAT(gateway->Output(), HasSubstr("SET sp 21.5\n"));
  EXPECT_EQ(Count(gateway->Output(), "REFUSED sp "), 6) << gateway->Output();
  EXPECT_THAT(results.Lines(), Not(Contains(HasSubstr("gw1/l1/d1/p1/result"))));
}

TEST(MqttBroker, GatewaysThatTakeEachOthersSessionBackOffAndSaySoOnce) {
  ScratchFolder folder("mqtt-twins");
  Broker broker(folder, WithUsers());
  // Two gateways with one client id: the broker drops the older connection each time the other
  // connects, so neither connection is a good one.
  auto first = Gateway(broker.Url(), Joined(Login(broker), {"--for", "7"}));
  auto second = Gateway(broker.Url(), Joined(Login(broker), {"--for", "7"}));
  ASSERT_EQ(first->Wait(20s), 0);
  ASSERT_EQ(second->Wait(20s), 0);
  for (const auto* gateway : {first.get(), second.get()}) {
    EXPECT_LE(Count(gateway->Errors(), "lost the connection"), 1) << gateway->Errors();
    EXPECT_LE(Count(gateway->Errors(), ": connected\n"), 1) << gateway->Errors();
  }
  // Each takes its turns after 1, 2 and 4 s rather than every second.
  const long connects = Figures(first->Output(), "STATS").at("connects") +
                        Figures(second->Output(), "STATS").at("connects");
  EXPECT_GE(connects, 3);
  EXPECT_LE(connects, 8) << first->Output() << second->Output();
}

TEST(MqttBroker, AMessageTheBrokerRefusesIsSaidAndCounted) {
  ScratchFolder folder("mqtt-acl");
  Broker broker(folder, WithUsers());
  // gw1 may publish under gw1/ only.
  std::vector<std::string> argv = {TOLVANE_MQTT_GATEWAY,
                                   "--url",
                                   broker.Url(),
                                   "--topic",
                                   "elsewhere",
                                   "--client-id",
                                   "gw1",
                                   "--values",
                                   "3",
                                   "--interval-ms",
                                   "20",
                                   "--for",
                                   "1"};
  argv = Joined(argv, Login(broker));
  ChildProcess gateway(argv);
  ASSERT_EQ(gateway.Wait(), 0);
  EXPECT_EQ(Count(gateway.Errors(),
                  "the broker refused a message: Not authorized (does its ACL let gw1 publish to "
                  "elsewhere/#?)"),
            1)
      << gateway.Errors();
  EXPECT_EQ(Figures(gateway.Output(), "STATS").at("refused"), 3) << gateway.Output();
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::testing
