// One connection to the broker, on libmosquitto (MQTT 5), driven by the event loop: the library
// never runs a thread of its own and never waits. The name lookup and the start of the TCP
// connect run on a helper thread (getaddrinfo cannot be bounded); from then on the socket is
// watched by the loop, and the library's read, write and keep-alive calls are made from the watch
// and a timer. A connection never reconnects: the Client makes a new one for every attempt.
//
// The first connection made sets SIGPIPE to be ignored unless the program handles it already:
// OpenSSL's writes to a connection the broker closed would raise it.
//
// Events arrive on the loop's thread, each from a handler of the loop, never from inside a call
// into the connection. Ended comes once, last; the owner may destroy the connection from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/mqtt/Mqtt.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::mqtt {

struct ConnectOptions {
  Broker broker;
  std::string clientId;
  std::string username;  // empty: none
  std::string password;  // never logged or shown
  std::string caFile;    // mqtts: empty trusts the system's certificate authorities
  std::string certFile;
  std::string keyFile;
  // "offline" goes there, retained, as the will: the broker publishes it when the connection
  // ends without a DISCONNECT.
  std::string willTopic;
  std::chrono::seconds keepAlive{20};
  // From the start of the attempt to the broker's CONNACK.
  std::chrono::milliseconds connectTimeout{10000};
  // QoS 1 messages sent and not yet acknowledged, at most.
  int inFlight = 64;
};

class Connection {
 public:
  class Events {
   public:
    virtual ~Events() = default;
    // The broker took the connection (CONNACK with success).
    virtual void Connected() = 0;
    // Message `id` is acknowledged (QoS 1) or written to the socket (QoS 0); a `reason` from
    // 0x80 on is the broker's refusal of it (MQTT 5 reason codes).
    virtual void Acknowledged(int id, int reason) = 0;
    virtual void Received(const std::string& topic, std::string_view payload, bool retained) = 0;
    // The broker refused `count` subscriptions with `reason`.
    virtual void SubscriptionsRefused(int count, int reason) = 0;
    // The connection is over; `why` is empty after Close, else it says what went wrong, for a user
    // ("the broker refused the connection: Not authorized (check username and password_file)").
    virtual void Ended(const std::string& why) = 0;
  };

  // What Publish did with a message.
  struct Sent {
    enum Outcome { kTaken, kLater, kNever } outcome;
    int id = 0;       // kTaken: the id Acknowledged will give
    std::string why;  // kNever: why the library refuses it for good
  };

  Connection(EventLoop& loop, const ConnectOptions& options, Events& events);
  // Closes at once, without a DISCONNECT: the broker publishes the will.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts the attempt. Refuses (false, `error` set, no event follows) options the library will
  // not take: a CA or certificate file that cannot be read, for one.
  bool Open(std::string& error);
  // Connected has come and Close has not been called.
  bool Up() const { return phase_ == Phase::kUp; }
  Sent Publish(const std::string& topic, std::string_view payload, int qos, bool retain);
  // At QoS 0; false when the library refused them.
  bool Subscribe(const std::vector<std::string>& topics);
  // Ends cleanly: a DISCONNECT, so the broker drops the will; Ended("") follows.
  void Close();

 private:
  struct Shared;
  enum class Phase { kIdle, kLookup, kConnecting, kHandshake, kUp, kClosing, kEnded };

  void Started(int rc, int error);
  void OnReady(unsigned ready);
  // One read and/or write of the library's; false when the connection ended in it.
  bool Drive(bool read, bool write);
  bool Deliver();
  void Watching();
  void ArmMisc();
  void End(const std::string& why);
  std::string Describe(int rc, int error) const;

  EventLoop& loop_;
  ConnectOptions options_;
  Events& events_;
  std::shared_ptr<Shared> shared_;
  Phase phase_ = Phase::kIdle;
  int fd_ = -1;  // our own duplicate of the library's socket, so the number stays ours
  EventLoop::Id watch_ = 0;
  unsigned interest_ = 0;
  EventLoop::Id deadline_ = 0;
  EventLoop::Id misc_ = 0;
  EventLoop::Id deliver_ = 0;
  int refusal_ = 0;  // the reason code of a CONNACK that refused
  int ended_ = 0;    // of a DISCONNECT the broker sent
};

}  // namespace tolvane::mqtt
