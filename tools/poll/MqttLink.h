// The poller's records on the config's broker: a record sink that maps each record onto its topic
// (poll/mqtt/Gateway.h) and hands the broker's `set` messages to the poller as writes, over the
// broker client (poll/mqtt/Client.h) on the poller's loop.
//
//   value   -> <topic>/<line>/<device>/<point>, {"t":...,"value":...}, retained
//   state   -> <topic>/<line>/<device>/status; `online` also once a device first answers
//   error   -> <topic>/<line>/<device>/error, the error record
//   write   -> <topic>/<line>/<device>/<point>/result, for writable points only
//   stats   -> <topic>/stats, the stats record with the client's figures under "mqtt"
//   plan    -> not published
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "poll/Config.h"
#include "poll/Poller.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::tools {

using MqttSay = std::function<void(const std::string&)>;

class MqttLink {
 public:
  virtual ~MqttLink() = default;
  // Starts connecting and subscribes the set topics of the writable points.
  virtual void Start() = 0;
  // Gives what waits its time to reach the broker, publishes `offline` and disconnects.
  virtual void Stop(std::function<void()> done) = 0;
};

// The link for the config's [mqtt] table, added to `poller` as a sink and a drop counter; nullptr
// with `error` set when the table cannot be used (its password file, for one).
std::unique_ptr<MqttLink> MakeMqttLink(EventLoop& loop, const poll::Config& config,
                                       poll::Poller& poller, const std::string& hostName,
                                       MqttSay say, std::string& error);

// Whether the table can be used as it stands (its password file is read, never shown); `error`
// says why not.
bool MqttUsable(const poll::Config& config, const std::string& hostName, std::string& error);

// Whether this build has the broker client; without it a config with [mqtt] is refused.
bool MqttBuilt();

}  // namespace tolvane::tools
