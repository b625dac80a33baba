/*
 * Keeps one broker connection alive and feeds it messages. Publish queues a message, Pump moves it
 * to the connection within the in-flight limit, and Acknowledged retires it and pumps again. State
 * messages are also remembered by topic, so that Connected can send the latest of each. Ended puts
 * unacknowledged messages back and schedules Attempt after a growing wait. Stop drains the queue,
 * sends the offline status and closes, with timers bounding both steps.
 */
#include "poll/mqtt/Client.h"

#include <mosquitto.h>

#include <chrono>
#include <utility>

namespace tolvane::mqtt {

namespace {

using std::chrono::milliseconds;

// What waits at a clean stop has this long to reach the broker; the offline status then has a
// little longer of its own.
constexpr milliseconds kStopFlush{3000};
constexpr milliseconds kStopOffline{1000};
// A connection that holds this long was a good one: the next attempt waits 1 s again. One the
// broker drops sooner (another gateway with the same client id, say) keeps backing off.
constexpr milliseconds kGoodConnection{10000};

}  // namespace

std::optional<ClientOptions> ResolveSettings(const Settings& settings, const std::string& hostName,
                                             std::string& error) {
  const auto faults = CheckSettings(settings);
  if (!faults.empty()) {
    error = faults.front().what;
    return std::nullopt;
  }
  ClientOptions options;
  options.url = settings.url;
  // The dereference depends on CheckSettings having reported any url that ParseBrokerUrl rejects;
  // keep the two in step.
  options.connect.broker = *ParseBrokerUrl(settings.url, error);
  options.connect.clientId =
      settings.clientId.empty() ? DefaultClientId(hostName) : settings.clientId;
  options.connect.username = settings.username;
  if (!settings.passwordFile.empty() &&
      !ReadPasswordFile(settings.passwordFile, options.connect.password, error)) {
    return std::nullopt;
  }
  options.connect.caFile = settings.caFile;
  options.connect.certFile = settings.certFile;
  options.connect.keyFile = settings.keyFile;
  options.topic = settings.topic.empty() ? DefaultTopic(options.connect.clientId) : settings.topic;
  options.qos = settings.qos;
  options.queue = static_cast<std::size_t>(settings.queue);
  return options;
}

Client::Client(EventLoop& loop, ClientOptions options, Say say)
    : loop_(loop),
      options_(std::move(options)),
      say_(std::move(say)),
      queue_(options_.queue),
      statusTopic_(std::make_shared<const std::string>(options_.topic + "/status")) {
  // The will shares the status topic, so what the broker publishes when the connection is lost
  // lands where "online" was written.
  options_.connect.willTopic = *statusTopic_;
}

// The pending timers capture this, so they must not outlive the client.
Client::~Client() {
  loop_.Cancel(retry_);
  loop_.Cancel(stopBound_);
}

void Client::Start() {
  if (state_ != State::kIdle) return;
  state_ = State::kRunning;
  Attempt();
}

void Client::Attempt() {
  retry_ = 0;
  // Each attempt gets a fresh Connection. If Open fails it is dropped and the retry is set here;
  // once Open succeeds, Ended sets the next one.
  connection_ = std::make_unique<Connection>(loop_, options_.connect,
                                             static_cast<Connection::Events&>(*this));
  std::string error;
  if (connection_->Open(error)) return;
  // A file named in the config may be put right while we wait.
  connection_.reset();
  Tell(error);
  retry_ = loop_.After(backoff_.Next(), [this] { Attempt(); });
}

// While disconnected a state only replaces the remembered one for its topic: three updates of one
// topic during an outage cost one message on return. Other messages queue in either case.
void Client::Publish(Message message) {
  if (state_ == State::kStopping || state_ == State::kStopped) return;
  if (message.state) {
    states_[*message.topic] = message;
    // Sent as it stands when the broker is back.
    if (!figures_.connected) return;
  }
  if (queue_.Push(std::move(message)) > 0 && !fullSaid_) {
    fullSaid_ = true;
    say_("mqtt: " + options_.url + ": " + std::to_string(options_.queue) +
         " messages wait for the broker, as many as queue allows; from now on the oldest go, "
         "counted in the stats");
  }
  Pump();
}

// The topic is remembered even while disconnected, since Connected subscribes to the whole list
// each time; a repeated topic is ignored.
void Client::Subscribe(std::string topic) {
  for (const auto& known : subscriptions_) {
    if (known == topic) return;
  }
  subscriptions_.push_back(topic);
  if (figures_.connected) connection_->Subscribe({topic});
}

Client::Figures Client::Stats() const {
  Figures figures = figures_;
  figures.waiting = queue_.WaitingCount();
  figures.inFlight = queue_.InFlightCount();
  figures.dropped = queue_.Dropped();
  return figures;
}

void Client::Pump() {
  if (!figures_.connected) return;
  const auto limit = static_cast<std::size_t>(options_.connect.inFlight);
  while (queue_.InFlightCount() < limit && queue_.HasWaiting()) {
    const auto [ticket, message] = queue_.Send();
    const auto sent =
        connection_->Publish(*message->topic, message->payload, options_.qos, message->retain);
    if (sent.outcome == Connection::Sent::kTaken) {
      // The connection's id leads back to the queue's ticket when the acknowledgement comes.
      tickets_[sent.id] = ticket;
      continue;
    }
    if (sent.outcome == Connection::Sent::kLater) {
      // The connection cannot take it now, so the message goes back to waiting and the loop stops,
      // to be resumed by a later Pump.
      queue_.Unsend(ticket);
      break;
    }
    // Copied first, because the message may be gone once its ticket is done. A message that can
    // never be sent is dropped and counted so that it does not block those behind it.
    const std::string topic = *message->topic;
    queue_.Done(ticket);
    ++figures_.refused;
    Tell("a message for " + topic + " cannot be sent: " + sent.why);
  }
  if (!queue_.HasWaiting()) fullSaid_ = false;
}

// Each text is said once until a good connection clears said_, so endless retries do not fill the
// log. Saying something new also makes the next connect worth announcing.
void Client::Tell(const std::string& what) {
  if (!said_.insert(what).second) return;
  say_("mqtt: " + options_.url + ": " + what);
  backSaid_ = false;
}

// Retained at QoS 1. While stopping, offlineId_ records the outcome: 0 is not sent yet, -1 is not
// taken, and anything else is the id whose acknowledgement ends the stop.
void Client::SendStatus(const char* status) {
  const auto sent = connection_->Publish(*statusTopic_, status, 1, true);
  if (state_ == State::kStopping)
    offlineId_ = sent.outcome == Connection::Sent::kTaken ? sent.id : -1;
}

void Client::Connected() {
  figures_.connected = true;
  ++figures_.connects;
  upSince_ = loop_.Now();
  if (!backSaid_) say_("mqtt: " + options_.url + ": connected");
  backSaid_ = true;
  SendStatus("online");
  if (!subscriptions_.empty()) connection_->Subscribe(subscriptions_);
  // The latest of each state first: the broker may have lost what it retained, and what waits
  // is older than they are.
  for (const auto& [topic, state] : states_) {
    // These ids are not put in tickets_, so their acknowledgements change neither the queue nor
    // the sent and refused counts.
    connection_->Publish(topic, state.payload, options_.qos, true);
  }
  Pump();
}

void Client::Acknowledged(int id, int reason) {
  if (state_ == State::kStopping && id == offlineId_) {
    connection_->Close();
    return;
  }
  // MQTT reason codes from 0x80 up are failures. A refused message is still retired below, not
  // sent again.
  if (reason >= 0x80) {
    Tell(std::string("the broker refused a message: ") + mosquitto_reason_string(reason) +
         " (does its ACL let " + options_.connect.clientId + " publish to " + options_.topic +
         "/#?)");
  }
  const auto found = tickets_.find(id);
  if (found == tickets_.end()) return;  // a status or a state, sent again on every connection
  queue_.Done(found->second);
  tickets_.erase(found);
  ++(reason >= 0x80 ? figures_.refused : figures_.sent);
  Pump();
  if (state_ == State::kStopping) Stopping();
}

void Client::Received(const std::string& topic, std::string_view payload, bool retained) {
  if (onMessage_ && state_ == State::kRunning) onMessage_(topic, payload, retained);
}

void Client::SubscriptionsRefused(int count, int reason) {
  Tell("the broker refused " + std::to_string(count) +
       " subscription(s) to set topics: " + mosquitto_reason_string(reason) +
       " (does its ACL let " + options_.connect.clientId + " read them?)");
}

void Client::Ended(const std::string& why) {
  const bool wasUp = figures_.connected;
  figures_.connected = false;
  // In-flight messages return to waiting first, so that DropStates finds the states among them
  // too; Connected sends those from states_ instead.
  queue_.Requeue();
  queue_.DropStates();
  tickets_.clear();
  // This is a call from the connection's last act: it goes once the call has returned here.
  const std::unique_ptr<Connection> gone = std::move(connection_);
  if (state_ == State::kStopping) return Finish();
  // After 12 s up, the next wait is 1 s and old faults may be said again; after 9 s the wait keeps
  // doubling. This comes before Tell, so the loss itself is reported anew.
  if (wasUp && loop_.Now() - upSince_ >= kGoodConnection) {
    backoff_.Reset();
    said_.clear();
  }
  if (!why.empty()) Tell(wasUp ? "lost the connection: " + why : why);
  retry_ = loop_.After(backoff_.Next(), [this] { Attempt(); });
}

void Client::Stop(std::function<void()> done) {
  stopDone_ = std::move(done);
  if (state_ != State::kRunning) {
    state_ = State::kStopping;
    return Finish();
  }
  state_ = State::kStopping;
  loop_.Cancel(retry_);
  retry_ = 0;
  // With no broker there is nobody to flush to, so an attempt under way is abandoned at once.
  if (!figures_.connected) {
    connection_.reset();
    return Finish();
  }
  // At most 3 s for the queue and 1 s more for the offline status, then the connection is closed
  // regardless.
  stopBound_ = loop_.After(kStopFlush, [this] {
    // What still waits is given up: the offline status goes now, and has its own while.
    if (offlineId_ == 0) SendStatus("offline");
    stopBound_ = loop_.After(kStopOffline, [this] {
      stopBound_ = 0;
      if (connection_) connection_->Close();
    });
  });
  Stopping();
}

// Runs at Stop and after each acknowledgement until nothing waits or is in flight, so the offline
// status follows the last message. If it is not taken, no acknowledgement will come and the
// connection closes now.
void Client::Stopping() {
  if (offlineId_ != 0 || queue_.HasWaiting() || queue_.InFlightCount() > 0) return;
  SendStatus("offline");
  if (offlineId_ < 0) connection_->Close();
}

void Client::Finish() {
  state_ = State::kStopped;
  figures_.connected = false;
  loop_.Cancel(retry_);
  loop_.Cancel(stopBound_);
  retry_ = stopBound_ = 0;
  // Ended has requeued what was unacknowledged, so this can include messages the broker did get
  // but had not confirmed.
  const std::size_t undelivered = queue_.WaitingCount() + queue_.InFlightCount();
  if (undelivered > 0) {
    say_("mqtt: " + options_.url + ": " + std::to_string(undelivered) +
         " messages did not reach the broker");
  }
  // Posted to the loop, not called, so the callback does not run inside the client's own call.
  if (stopDone_) loop_.Post(std::move(stopDone_));
}

}  // namespace tolvane::mqtt
