// A gateway as the broker tests need one until the poller publishes: the broker client and the
// topic layout on an epoll loop, fed with a counter instead of a line, and a timer that measures
// how late the loop runs it (what a line on the same loop would suffer).
//
//   tolvane_mqtt_gateway --url URL --topic T [--qos N] [--queue N] [--client-id ID]
//       [--username U --password-file F] [--ca-file F] [--cert-file F --key-file F]
//       [--connect-timeout-ms MS] [--values N --interval-ms MS] [--records] [--writable POINT]...
//       [--for SECONDS]
//
// Values 1..N go to l1/d1/p1. --records adds one record of every other kind at the start. A set
// on l1/d1/POINT prints "SET POINT VALUE" (and gets an ok result) or "REFUSED POINT WHY" (and gets
// the error as its result). "UP" is printed at the first connection; at the end, "STATS ...",
// "LATE ..." and "DONE". What the client says goes to standard error.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "poll/mqtt/Client.h"
#include "poll/mqtt/Gateway.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace {

using namespace tolvane;
using namespace std::chrono;

std::string UtcNow() {
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[64];
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Args {
  mqtt::Settings settings;
  std::chrono::milliseconds connectTimeout{10000};
  int values = 0;
  int intervalMs = 100;
  bool records = false;
  std::vector<std::string> writable;
  double forSeconds = 0;  // 0: until killed
};

bool Parse(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--records") {
      args.records = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    auto& s = args.settings;
    if (key == "--url")
      s.url = value;
    else if (key == "--topic")
      s.topic = value;
    else if (key == "--qos")
      s.qos = std::stoi(value);
    else if (key == "--queue")
      s.queue = std::stoll(value);
    else if (key == "--client-id")
      s.clientId = value;
    else if (key == "--username")
      s.username = value;
    else if (key == "--password-file")
      s.passwordFile = value;
    else if (key == "--ca-file")
      s.caFile = value;
    else if (key == "--cert-file")
      s.certFile = value;
    else if (key == "--key-file")
      s.keyFile = value;
    else if (key == "--connect-timeout-ms")
      args.connectTimeout = milliseconds(std::stoi(value));
    else if (key == "--values")
      args.values = std::stoi(value);
    else if (key == "--interval-ms")
      args.intervalMs = std::stoi(value);
    else if (key == "--writable")
      args.writable.push_back(value);
    else if (key == "--for")
      args.forSeconds = std::stod(value);
    else
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, args)) {
    std::cerr << "tolvane_mqtt_gateway: bad arguments\n";
    return 2;
  }
  std::string error;
  auto options = mqtt::ResolveSettings(args.settings, "test", error);
  if (!options) {
    std::cerr << "tolvane_mqtt_gateway: " << error << "\n";
    return 2;
  }
  options->connect.connectTimeout = args.connectTimeout;
  std::cout.setf(std::ios::unitbuf);

  posix::EpollLoop loop;
  mqtt::Client client(loop, *options, [](const std::string& line) { std::cerr << line << "\n"; });
  mqtt::Gateway* gatewayPointer = nullptr;
  mqtt::Gateway gateway(client, options->topic, [&](const mqtt::SetRequest& request) {
    const std::string where =
        R"({"line":"l1","device":"d1","point":)" + Quoted(request.point.point) + "}";
    if (request.error.empty()) {
      std::cout << "SET " << request.point.point << " " << request.value << "\n";
      gatewayPointer->Result(
          request.point, R"({"t":")" + UtcNow() + R"(","write":)" + where + R"(,"result":"ok"})");
    } else {
      std::cout << "REFUSED " << request.point.point << " " << request.error << "\n";
      gatewayPointer->Result(request.point, R"({"t":")" + UtcNow() + R"(","write":)" + where +
                                                R"(,"error":)" + Quoted(request.error) + "}");
    }
  });
  gatewayPointer = &gateway;
  for (const auto& point : args.writable) gateway.Writable({"l1", "d1", point});
  if (args.records) {
    const mqtt::PointName p1{"l1", "d1", "p1"};
    gateway.DeviceState("l1", "d1", true);
    gateway.Error("l1", "d1",
                  R"({"t":")" + UtcNow() +
                      R"(","line":"l1","device":"d1","error":"timeout","points":["p1"]})");
    gateway.Result(p1, R"({"t":")" + UtcNow() +
                           R"(","write":{"line":"l1","device":"d1","point":"p1"},"result":"ok"})");
    gateway.Stats(R"({"t":")" + UtcNow() + R"(","stats":{"l1":{"requests":1}}})");
  }
  client.Start();

  // The loop's lateness, as a line's timers would see it.
  constexpr auto kTick = milliseconds(10);
  std::vector<double> late;  // milliseconds
  bool up = false;
  auto due = loop.Now() + kTick;
  std::function<void()> tick = [&] {
    late.push_back(duration<double, std::milli>(loop.Now() - due).count());
    if (!up && client.Stats().connected) {
      up = true;
      std::cout << "UP\n";
    }
    due += kTick;
    loop.At(due, tick);
  };
  loop.At(due, tick);

  int sent = 0;
  std::function<void()> next = [&] {
    if (sent >= args.values) return;
    ++sent;
    gateway.Value({"l1", "d1", "p1"}, UtcNow(), std::to_string(sent));
    loop.After(milliseconds(args.intervalMs), next);
  };
  if (args.values > 0) loop.Post(next);

  if (args.forSeconds > 0) {
    loop.After(duration_cast<milliseconds>(duration<double>(args.forSeconds)),
               [&] { client.Stop([&] { loop.Stop(); }); });
  }
  loop.Run();

  const auto figures = client.Stats();
  std::cout << "STATS sent=" << figures.sent << " dropped=" << figures.dropped
            << " refused=" << figures.refused << " waiting=" << figures.waiting
            << " inflight=" << figures.inFlight << " connects=" << figures.connects << "\n";
  std::sort(late.begin(), late.end());
  const double p99 = late.empty() ? 0 : late[late.size() * 99 / 100];
  std::cout << "LATE count=" << late.size() << " p99_ms=" << p99
            << " max_ms=" << (late.empty() ? 0 : late.back()) << "\n";
  std::cout << "DONE\n";
  return 0;
}
