/*
 * Checks how Gateway maps records to topics and incoming sets to requests, with no broker or
 * network. Outgoing calls on the gateway end up in a transport that keeps each message in memory,
 * in order. For the incoming direction the test plays the broker: it calls the handler the gateway
 * registered with the transport, then reads what reached its own callback.
 */
#include "poll/mqtt/Gateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::mqtt {
namespace {
namespace TOLVANE_TEST_FILE {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RecordingTransport : public Transport {
 public:
  struct Published {
    std::string topic;
    std::string payload;
    bool retain;
    bool state;
    // Compares all four fields, so a wrong flag fails a test just as a wrong topic does.
    bool operator==(const Published&) const = default;
  };
  void Publish(Message m) override {
    // The topic is dereferenced unchecked, so a message must carry one.
    published.push_back({*m.topic, m.payload, m.retain, m.state});
  }
  void Subscribe(std::string topic) override { subscribed.push_back(std::move(topic)); }
  void OnMessage(MessageHandler h) override { handler = std::move(h); }

  std::vector<Published> published;
  std::vector<std::string> subscribed;
  // Set through OnMessage, so it can be called only once a gateway has registered.
  MessageHandler handler;
};

// googletest finds this by argument-dependent lookup, so it must stay in the type's namespace.
void PrintTo(const RecordingTransport::Published& p, std::ostream* os) {
  *os << (p.retain ? "retained " : "") << (p.state ? "state " : "") << p.topic << " " << p.payload;
}

TEST(MqttGateway, RecordsGoToTheirTopicsWithTheirRetainFlags) {
  RecordingTransport transport;
  Gateway gateway(transport, "tolvane/gw1", nullptr);
  const PointName voltage{"boiler", "meter1", "voltage_l1"};
  gateway.Value(voltage, "2026-12-25T10:00:00.123Z", "230.1");
  gateway.DeviceState("boiler", "meter1", false);
  gateway.Error("boiler", "meter1", R"({"error":"timeout"})");
  gateway.Result(voltage, R"({"result":"ok"})");
  gateway.Stats(R"({"stats":{}})");
  gateway.DeviceState("boiler", "meter1", true);
  using P = RecordingTransport::Published;
  // ElementsAre also fixes order and count. Values and device states are retained, but only the
  // latter are marked as state; the value text "230.1" goes into the JSON unquoted.
  EXPECT_THAT(
      transport.published,
      ElementsAre(
          P{"tolvane/gw1/boiler/meter1/voltage_l1",
            R"({"t":"2026-12-25T10:00:00.123Z","value":230.1})", true, false},
          P{"tolvane/gw1/boiler/meter1/status", "offline", true, true},
          P{"tolvane/gw1/boiler/meter1/error", R"({"error":"timeout"})", false, false},
          P{"tolvane/gw1/boiler/meter1/voltage_l1/result", R"({"result":"ok"})", false, false},
          P{"tolvane/gw1/stats", R"({"stats":{}})", false, false},
          P{"tolvane/gw1/boiler/meter1/status", "online", true, true}));
  EXPECT_TRUE(transport.subscribed.empty());
}

TEST(MqttGateway, SetsOfWritablePointsReachTheHandlerCheckedFirst) {
  RecordingTransport transport;
  std::vector<SetRequest> requests;
  Gateway gateway(transport, "gw", [&](const SetRequest& r) { requests.push_back(r); });
  gateway.Writable({"l", "d", "setpoint"});
  EXPECT_THAT(transport.subscribed, ElementsAre("gw/l/d/setpoint/set"));

  transport.handler("gw/l/d/setpoint/set", " 21.5 ", false);
  transport.handler("gw/l/d/setpoint/set", "warm", false);
  // All digits, so it would pass as a number: its length is what gets it refused.
  transport.handler("gw/l/d/setpoint/set", std::string(100000, '9'), false);
  transport.handler("gw/l/d/setpoint/set", "20", true);  // left retained at the broker
  transport.handler("gw/l/d/other/set", "1", false);     // not a writable point: nothing
  // Five calls, four requests: refused sets are reported too, with an empty value and an error. It
  // asserts because the indexing below needs all four.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].point.point, "setpoint");
  EXPECT_EQ(requests[0].value, "21.5");
  EXPECT_EQ(requests[0].error, "");
  EXPECT_EQ(requests[1].value, "");
  EXPECT_EQ(requests[1].error, "the payload is not JSON");
  EXPECT_EQ(requests[2].value, "");
  EXPECT_THAT(requests[2].error, HasSubstr("a set takes at most 256"));
  EXPECT_EQ(requests[3].value, "");
  EXPECT_THAT(requests[3].error, HasSubstr("a retained set is not carried out"));
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::mqtt
