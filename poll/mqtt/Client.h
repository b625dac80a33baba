// The poller's session with its broker, on the event loop: connects and, when the broker is
// away or refuses, tries again after 1 s, 2 s, 4 s ... up to 60 s, back to 1 s after a good
// connection (one that held for 10 s). Messages wait in order while it is away (up to the queue's
// bound, the oldest dropped and counted past it) and go out once it is back, at most `inFlight`
// unacknowledged at a time; one not acknowledged when a connection drops goes again, in its place,
// on the next.
// `<topic>/status` is `online` (retained) on every connection, `offline` as the will and at a
// clean stop; the retained states given are sent again, as they stand, on every connection.
//
// What goes wrong is said through `say`, once for each distinct failure until a good connection
// rather than on every attempt, and "connected" once when the broker is back after one; the
// password is never part of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "poll/mqtt/Backoff.h"
#include "poll/mqtt/Connection.h"
#include "poll/mqtt/Mqtt.h"
#include "poll/mqtt/OutQueue.h"
#include "poll/mqtt/Transport.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::mqtt {

struct ClientOptions {
  ConnectOptions connect;  // its willTopic is set from `topic`
  std::string topic;       // the prefix of every topic
  std::string url;         // as the user wrote it, for what is said
  int qos = 1;             // of the messages given; status and will always go at QoS 1
  std::size_t queue = 100000;
};

// The options for `settings`, its password read from its password file; nullopt with `error`
// set when the table has a fault or the file cannot be used.
std::optional<ClientOptions> ResolveSettings(const Settings& settings, const std::string& hostName,
                                             std::string& error);

class Client final : public Transport, private Connection::Events {
 public:
  using Say = std::function<void(const std::string& line)>;

  // What the stats record tells of the broker.
  struct Figures {
    bool connected = false;
    std::size_t waiting = 0;     // queued for the broker
    std::size_t inFlight = 0;    // sent, not yet acknowledged
    std::uint64_t sent = 0;      // acknowledged by the broker (QoS 1) or written (QoS 0)
    std::uint64_t dropped = 0;   // went for room while the broker was away
    std::uint64_t refused = 0;   // the broker would not take them (its ACL, for one)
    std::uint64_t connects = 0;  // good connections so far
  };

  Client(EventLoop& loop, ClientOptions options, Say say);
  // Without Stop: the connection closes without a DISCONNECT, and the broker publishes the will.
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts connecting; nothing waits for it.
  void Start();
  // Ends cleanly: what waits is given up to 3 s to reach the broker, then `offline` is published
  // and the connection closed. `done` runs from a handler of the loop once that is over.
  void Stop(std::function<void()> done);

  void Publish(Message message) override;
  void Subscribe(std::string topic) override;
  void OnMessage(MessageHandler handler) override { onMessage_ = std::move(handler); }

  Figures Stats() const;

 private:
  void Connected() override;
  void Acknowledged(int id, int reason) override;
  void Received(const std::string& topic, std::string_view payload, bool retained) override;
  void SubscriptionsRefused(int count, int reason) override;
  void Ended(const std::string& why) override;

  void Attempt();
  void Pump();
  void Tell(const std::string& what);
  void SendStatus(const char* status);
  void Stopping();
  void Finish();

  EventLoop& loop_;
  ClientOptions options_;
  Say say_;
  MessageHandler onMessage_;
  std::unique_ptr<Connection> connection_;
  OutQueue queue_;
  Backoff backoff_;
  std::map<int, OutQueue::Ticket> tickets_;  // by the connection's message id
  std::map<std::string, Message> states_;    // the latest retained state of each topic
  std::vector<std::string> subscriptions_;
  std::shared_ptr<const std::string> statusTopic_;
  EventLoop::Id retry_ = 0;
  EventLoop::Id stopBound_ = 0;
  std::set<std::string> said_;  // the failures said since the last good connection
  bool backSaid_ = true;        // "connected" said since the last failure said
  bool fullSaid_ = false;       // the queue's overflow, once until it has drained
  EventLoop::TimePoint upSince_{};
  int offlineId_ = 0;  // the offline status of a clean stop, until acknowledged
  std::function<void()> stopDone_;
  enum class State { kIdle, kRunning, kStopping, kStopped } state_ = State::kIdle;
  Figures figures_;
};

}  // namespace tolvane::mqtt
