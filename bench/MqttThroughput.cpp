// Messages into Debian's mosquitto on loopback through the broker client: N value messages
// (the topic layout's, retained, over 16 points) handed to the client at once, timed until the
// last is acknowledged (QoS 1) or written (QoS 0). CPU is the loop's thread, where the messages
// are made, queued and sent, and the broker's whole process; each row is the median of its rounds.
//
//   tolvane_mqttthroughput [N [ROUNDS]]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/CpuClock.h"
#include "mqtt/Broker.h"
#include "poll/mqtt/Client.h"
#include "poll/mqtt/Gateway.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;

// The user and system time of a process, in seconds.
double ProcessCpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
  std::size_t at = text.rfind(')');
  std::vector<std::string> fields;
  std::size_t from = at + 2;
  while (from < text.size()) {
    const auto space = text.find(' ', from);
    fields.push_back(text.substr(from, space - from));
    if (space == std::string::npos) break;
    from = space + 1;
  }
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

struct Run {
  double rate;          // messages a second
  double cpuMicros;     // the client's, per message
  double brokerMicros;  // the broker's, per message
};

Run Once(const testing::Broker& broker, int qos, long n) {
  posix::EpollLoop loop;
  mqtt::ClientOptions options;
  options.connect.broker = {false, "127.0.0.1", static_cast<std::uint16_t>(broker.Port())};
  options.connect.clientId = "bench";
  options.topic = "bench";
  options.url = broker.Url();
  options.qos = qos;
  options.queue = static_cast<std::size_t>(n);
  mqtt::Client client(loop, options,
                      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  mqtt::Gateway gateway(client, options.topic, nullptr);
  client.Start();
  if (!loop.RunUntil([&] { return client.Stats().connected; }, loop.Now() + 10s)) {
    std::fprintf(stderr, "tolvane_mqttthroughput: no connection to the broker\n");
    std::exit(1);
  }
  std::vector<mqtt::PointName> points;
  for (int k = 0; k < 16; ++k) points.push_back({"l1", "d1", "p" + std::to_string(k)});

  const double brokerBefore = ProcessCpuSeconds(broker.Pid());
  const std::uint64_t sentBefore = client.Stats().sent;
  Stopwatch watch;
  for (long i = 0; i < n; ++i) {
    gateway.Value(points[static_cast<std::size_t>(i % 16)], "2026-12-25T10:00:00.123Z",
                  std::to_string(230000 + i));
  }
  const bool done = loop.RunUntil(
      [&] { return client.Stats().sent - sentBefore >= static_cast<std::uint64_t>(n); },
      loop.Now() + 120s);
  const double wall = watch.WallSeconds();
  const double cpu = watch.CpuSeconds();
  // The broker's last acknowledgements are on their way when the client has them all.
  const double brokerCpu = ProcessCpuSeconds(broker.Pid()) - brokerBefore;
  if (!done) {
    std::fprintf(stderr, "tolvane_mqttthroughput: the broker took %llu of %ld messages\n",
                 static_cast<unsigned long long>(client.Stats().sent - sentBefore), n);
    std::exit(1);
  }
  bool stopped = false;
  client.Stop([&] { stopped = true; });
  loop.RunUntil([&] { return stopped; }, loop.Now() + 10s);
  const double count = static_cast<double>(n);
  return {count / wall, cpu * 1e6 / count, brokerCpu * 1e6 / count};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  using namespace tolvane;
  const long n = argc > 1 ? std::atol(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (n <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: tolvane_mqttthroughput [N [ROUNDS]]   (N > 0, ROUNDS > 0)\n");
    return 2;
  }
  testing::ScratchFolder folder("mqtt-bench");
  testing::Broker broker(folder, {});
  std::printf(
      "Messages into mosquitto on loopback: %ld value messages a run, median of %d rounds\n", n,
      rounds);
  std::printf("%-4s %12s %16s %16s\n", "qos", "messages/s", "client CPU us/msg",
              "broker CPU us/msg");
  for (const int qos : {0, 1}) {
    std::vector<double> rates, cpus, brokers;
    for (int round = 0; round < rounds; ++round) {
      const auto run = bench::Once(broker, qos, n);
      rates.push_back(run.rate);
      cpus.push_back(run.cpuMicros);
      brokers.push_back(run.brokerMicros);
    }
    std::printf("%-4d %12.0f %16.2f %16.2f\n", qos, bench::Median(rates), bench::Median(cpus),
                bench::Median(brokers));
  }
  return 0;
}
