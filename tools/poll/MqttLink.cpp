/*
 * Joins the poller to an MQTT broker in both directions. Outward, the poller hands a record to
 * Take, which picks the Publish overload for its body; that passes names, text or JSON to the
 * gateway, which works over the client. Inward, the gateway calls Set with a request, which
 * becomes a write submitted to the poller or a refusal. Link is a sink of the poller from its
 * construction on, but the client waits for Start. Points and devices are recognised by address,
 * so the config given here must be the one the poller's records point into.
 */
#include "tools/poll/MqttLink.h"

#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>

#include "poll/Json.h"
#include "poll/RecordFormat.h"
#include "poll/WriteCommand.h"
#include "poll/mqtt/Client.h"
#include "poll/mqtt/Gateway.h"

namespace tolvane::tools {

namespace {

// The record's JSON line without its newline.
std::string Json(const poll::Record& record) {
  std::string out;
  poll::AppendJsonl(out, record);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Continues an object that has a member already and whose closing brace is off, hence the leading
// comma.
void AppendFigures(std::string& out, const mqtt::Client::Figures& f) {
  out += ",\"mqtt\":{\"connected\":";
  out += f.connected ? "true" : "false";
  for (const auto& [key, value] : {std::pair<const char*, std::uint64_t>{"waiting", f.waiting},
                                   {"in_flight", f.inFlight},
                                   {"sent", f.sent},
                                   {"dropped", f.dropped},
                                   {"refused", f.refused},
                                   {"connects", f.connects}}) {
    out += ",\"";
    out += key;
    out += "\":";
    out += std::to_string(value);
  }
  out += '}';
}

class Link final : public MqttLink, private poll::RecordSink {
 public:
  Link(EventLoop& loop, const poll::Config& config, poll::Poller& poller,
       mqtt::ClientOptions options, MqttSay say)
      : poller_(poller),
        client_(loop, options, std::move(say)),
        gateway_(client_, options.topic,
                 [this](const mqtt::SetRequest& request) { Set(request); }) {
    for (const poll::Line& line : config.lines) {
      for (const poll::Device& device : line.devices) {
        for (const poll::Point& point : device.points) {
          mqtt::PointName name{line.name, device.name, point.name};
          // Copied here first, since the next line moves name away.
          if (point.writable) writable_.emplace(Key(name), name);
          names_.emplace(&point, std::move(name));
        }
      }
    }
    poller_.AddSink(*this);
    poller_.AddDropCounter([this] { return static_cast<long>(client_.Stats().dropped); });
  }
  ~Link() override { poller_.RemoveSink(*this); }

  void Start() override {
    for (const auto& [key, name] : writable_) gateway_.Writable(name);
    client_.Start();
  }
  void Stop(std::function<void()> done) override { client_.Stop(std::move(done)); }

 private:
  using NameKey = std::tuple<std::string, std::string, std::string>;
  static NameKey Key(const mqtt::PointName& n) { return {n.line, n.device, n.point}; }

  void Take(const poll::Record& record) override {
    // visit needs an overload for each kind of body, which is why PlanRecord has an empty one.
    std::visit([&](const auto& body) { Publish(record, body); }, record.body);
  }

  void Publish(const poll::Record& record, const poll::ValueRecord& value) {
    // Comes first, so that the device is told to be online before its first value.
    Answered(value.line, value.device);
    text_.clear();
    poll::AppendTimestamp(text_, record.t);
    json_.clear();
    poll::AppendJsonValue(json_, value.value);
    gateway_.Value(names_.at(value.point), text_, json_);
  }
  void Publish(const poll::Record& record, const poll::ErrorRecord& error) {
    // An exception is an answer: the device is there.
    if (error.error.starts_with("exception")) Answered(error.line, error.device);
    gateway_.Error(error.line->name, error.device->name, Json(record));
  }
  void Publish(const poll::Record&, const poll::StateRecord& state) {
    // Noted for an offline device too: from here on the poller's state records tell of its
    // changes, and Answered stays quiet.
    announced_.insert(state.device);
    gateway_.DeviceState(state.line->name, state.device->name, state.online);
  }
  void Publish(const poll::Record&, const poll::PlanRecord&) {}
  // The figures go inside the record's own object: {"a":1} loses its brace, gets ,"mqtt":{...} and
  // is closed again.
  void Publish(const poll::Record& record, const poll::StatsRecord&) {
    std::string json = Json(record);
    json.pop_back();  // its closing brace
    AppendFigures(json, client_.Stats());
    json += '}';
    gateway_.Stats(std::move(json));
  }
  void Publish(const poll::Record& record, const poll::WriteRecord& write) {
    // Only a writable point has a result topic; a write from standard input may name anything.
    const auto found =
        writable_.find({write.target->line, write.target->device, write.target->point});
    if (found != writable_.end()) gateway_.Result(found->second, Json(record));
  }

  // A device's first answer makes it online on the broker, as the poller's own state records
  // only tell of changes.
  void Answered(const poll::Line* line, const poll::Device* device) {
    if (!announced_.insert(device).second) return;
    gateway_.DeviceState(line->name, device->name, true);
  }

  void Set(const mqtt::SetRequest& request) {
    const poll::WriteTarget target{request.point.line, request.point.device, request.point.point};
    if (!request.error.empty()) {
      poller_.Refuse(target, request.error);
      return;
    }
    std::string error;
    const auto json = poll::ParseJson(request.value, error);
    // Bad JSON and a value that cannot be written both leave value empty, so one test below serves
    // both, with the error text passed on to the poller.
    std::optional<poll::WriteValue> value;
    if (json) value = poll::WriteValueOf(*json, error);
    if (!value) {
      poller_.Refuse(target, error);
      return;
    }
    poller_.Submit({target, *value});
  }

  poll::Poller& poller_;
  // Declared before gateway_, which is built from it and so is destroyed first.
  mqtt::Client client_;
  mqtt::Gateway gateway_;
  std::unordered_map<const poll::Point*, mqtt::PointName> names_;
  std::map<NameKey, mqtt::PointName> writable_;
  std::set<const poll::Device*> announced_;
  // Scratch text for values, kept as members so that their storage can be used again from one
  // record to the next.
  std::string text_;
  std::string json_;
};

}  // namespace

// config.mqtt is used without a test, so the config must have its MQTT part. Returns nullptr when
// the settings cannot be resolved, with error as ResolveSettings left it.
std::unique_ptr<MqttLink> MakeMqttLink(EventLoop& loop, const poll::Config& config,
                                       poll::Poller& poller, const std::string& hostName,
                                       MqttSay say, std::string& error) {
  auto options = mqtt::ResolveSettings(config.mqtt->settings, hostName, error);
  if (!options) return nullptr;
  return std::make_unique<Link>(loop, config, poller, std::move(*options), std::move(say));
}

// Resolves the settings and drops them, so a config can be checked without making a link;
// config.mqtt must be set here too.
bool MqttUsable(const poll::Config& config, const std::string& hostName, std::string& error) {
  return mqtt::ResolveSettings(config.mqtt->settings, hostName, error).has_value();
}

bool MqttBuilt() {
  return true;
}

}  // namespace tolvane::tools
