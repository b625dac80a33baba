#include "poll/mqtt/Connection.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace tolvane::mqtt {

namespace {

using std::chrono::milliseconds;

// The keep-alive and the library's other housekeeping are checked this often.
constexpr milliseconds kMiscInterval{1000};
// Topics per SUBSCRIBE packet.
constexpr std::size_t kTopicsPerSubscribe = 100;

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    mosquitto_lib_init();
    // OpenSSL writes to its socket without MSG_NOSIGNAL: a broker that has closed a TLS
    // connection would otherwise end the whole program with SIGPIPE. A program that handles
    // the signal itself keeps its handler.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGPIPE, SIG_IGN);
    }
  });
}

// An encrypted key would otherwise make OpenSSL ask for its passphrase on the terminal.
int NoPassphrase(char*, int, int, void*) {
  return 0;
}

bool Readable(const std::string& key, const std::string& path, std::string& error) {
  if (path.empty()) return true;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = key + " " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(file);
  return true;
}

// "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed" says the last part.
std::string OpenSslReason(const std::string& line) {
  const auto cut = line.rfind(':');
  if (line.starts_with("OpenSSL Error") && cut != std::string::npos) return line.substr(cut + 1);
  return line;
}

}  // namespace

// What the library's callbacks leave for the loop, and the library's object itself. Shared with
// the helper thread while it connects; whoever lets go of it last destroys the object.
struct Connection::Shared {
  struct Event {
    enum Kind { kConnect, kPublish, kMessage, kSubscribe, kDisconnect } kind;
    int code = 0;
    int id = 0;
    std::string topic;
    std::string payload;
    bool retained = false;
  };

  std::mutex mutex;
  mosquitto* mosq = nullptr;
  bool abandoned = false;  // the connection is gone; the thread posts nothing
  std::vector<Event> events;
  std::string firstError;  // the first error the library logged in this attempt

  ~Shared() {
    if (mosq != nullptr) mosquitto_destroy(mosq);
  }

  void Add(Event event) {
    const std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  void Add(Event::Kind kind, int code, int id = 0) {
    Event event{kind, code, id, {}, {}, false};
    Add(std::move(event));
  }

  static Shared& Of(void* user) { return *static_cast<Shared*>(user); }

  static void OnConnect(mosquitto*, void* user, int rc, int, const mosquitto_property*) {
    Of(user).Add(Event::kConnect, rc);
  }
  static void OnDisconnect(mosquitto*, void* user, int rc, const mosquitto_property*) {
    Of(user).Add(Event::kDisconnect, rc);
  }
  static void OnPublish(mosquitto*, void* user, int mid, int reason, const mosquitto_property*) {
    Of(user).Add(Event::kPublish, reason, mid);
  }
  static void OnMessage(mosquitto*, void* user, const mosquitto_message* m,
                        const mosquitto_property*) {
    Event event{Event::kMessage, 0, 0, {}, {}, false};
    event.topic = m->topic;
    event.payload.assign(static_cast<const char*>(m->payload),
                         static_cast<std::size_t>(m->payloadlen));
    event.retained = m->retain;
    Of(user).Add(std::move(event));
  }
  static void OnSubscribe(mosquitto*, void* user, int, int count, const int* granted,
                          const mosquitto_property*) {
    int refused = 0;
    int reason = 0;
    for (int i = 0; i < count; ++i) {
      if (granted[i] >= 0x80) {
        ++refused;
        reason = granted[i];
      }
    }
    if (refused > 0) Of(user).Add(Event::kSubscribe, reason, refused);
  }
  static void OnLog(mosquitto*, void* user, int level, const char* text) {
    if (level != MOSQ_LOG_ERR) return;
    Shared& shared = Of(user);
    const std::lock_guard lock(shared.mutex);
    if (shared.firstError.empty()) shared.firstError = text;
  }
};

Connection::Connection(EventLoop& loop, const ConnectOptions& options, Events& events)
    : loop_(loop), options_(options), events_(events), shared_(std::make_shared<Shared>()) {
  InitLibrary();
}

Connection::~Connection() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->abandoned = true;
  }
  loop_.Cancel(deadline_);
  loop_.Cancel(misc_);
  loop_.Cancel(deliver_);
  if (watch_ != 0) loop_.Unwatch(watch_);
  if (fd_ >= 0) ::close(fd_);
  // The library's object goes with the last holder of shared_: here, or on the helper thread
  // when that is still looking up the broker.
}

bool Connection::Open(std::string& error) {
  const ConnectOptions& o = options_;
  if (!Readable("ca_file", o.caFile, error) || !Readable("cert_file", o.certFile, error) ||
      !Readable("key_file", o.keyFile, error)) {
    return false;
  }
  mosquitto* mosq = mosquitto_new(o.clientId.c_str(), true, shared_.get());
  if (mosq == nullptr) {
    error = std::string("cannot make the MQTT client: ") + std::strerror(errno);
    return false;
  }
  shared_->mosq = mosq;
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_int_option(mosq, MOSQ_OPT_SEND_MAXIMUM, o.inFlight);
  mosquitto_connect_v5_callback_set(mosq, &Shared::OnConnect);
  mosquitto_disconnect_v5_callback_set(mosq, &Shared::OnDisconnect);
  mosquitto_publish_v5_callback_set(mosq, &Shared::OnPublish);
  mosquitto_message_v5_callback_set(mosq, &Shared::OnMessage);
  mosquitto_subscribe_v5_callback_set(mosq, &Shared::OnSubscribe);
  mosquitto_log_callback_set(mosq, &Shared::OnLog);
  static constexpr std::string_view kOffline = "offline";
  int rc = mosquitto_will_set_v5(mosq, o.willTopic.c_str(), static_cast<int>(kOffline.size()),
                                 kOffline.data(), 1, true, nullptr);
  if (rc == MOSQ_ERR_SUCCESS && !o.username.empty()) {
    rc = mosquitto_username_pw_set(mosq, o.username.c_str(),
                                   o.password.empty() ? nullptr : o.password.c_str());
  }
  if (rc == MOSQ_ERR_SUCCESS && o.broker.tls) {
    if (o.caFile.empty()) {
      rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      rc = mosquitto_tls_set(mosq, o.caFile.c_str(), nullptr,
                             o.certFile.empty() ? nullptr : o.certFile.c_str(),
                             o.keyFile.empty() ? nullptr : o.keyFile.c_str(), &NoPassphrase);
    }
    // The broker's certificate is checked, its name included; there is no way to turn that off.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mosq, 1, nullptr, nullptr);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    error = std::string("the MQTT client refuses its settings: ") + mosquitto_strerror(rc);
    return false;
  }

  phase_ = Phase::kLookup;
  deadline_ = loop_.After(o.connectTimeout, [this] {
    deadline_ = 0;
    const std::string bound = std::to_string(options_.connectTimeout.count()) + " ms";
    switch (phase_) {
      case Phase::kLookup:
        return End("no connection within " + bound + " (the name lookup did not finish)");
      case Phase::kConnecting:
        return End("no connection within " + bound);
      default:
        return End("connected, but the broker did not answer within " + bound);
    }
  });
  // The thread has the library's object to itself until it posts back; it stops short of
  // posting when the connection has gone meanwhile.
  std::thread([this, shared = shared_, host = o.broker.host, port = int{o.broker.port},
               keepAlive = static_cast<int>(o.keepAlive.count())] {
    const int rc = mosquitto_connect_async(shared->mosq, host.c_str(), port, keepAlive);
    const int error = errno;
    const std::lock_guard lock(shared->mutex);
    if (shared->abandoned) return;
    loop_.Post([this, shared, rc, error] {
      if (!shared->abandoned) Started(rc, error);
    });
  }).detach();
  return true;
}

void Connection::Started(int rc, int error) {
  if (rc != MOSQ_ERR_SUCCESS) return End(Describe(rc, error));
  const int socket = mosquitto_socket(shared_->mosq);
  fd_ = socket < 0 ? -1 : ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return End(std::string("no socket for the broker: ") + std::strerror(errno));
  phase_ = Phase::kConnecting;
  interest_ = EventLoop::kWritable;
  watch_ = loop_.Watch(fd_, interest_, [this](unsigned ready) { OnReady(ready); });
  ArmMisc();
}

void Connection::ArmMisc() {
  misc_ = loop_.After(kMiscInterval, [this] {
    misc_ = 0;
    const int rc = mosquitto_loop_misc(shared_->mosq);
    const int error = errno;
    if (!Deliver()) return;
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) return End(Describe(rc, error));
    Watching();
  });
}

void Connection::OnReady(unsigned ready) {
  if (phase_ == Phase::kConnecting) {
    // The TCP connect has finished, one way or the other.
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = errno;
    if (failure != 0) {
      // A reset, unlike a refusal, says the connect went through and the broker dropped it
      // after the library's first writes: a TLS session it will not have, said as such.
      if (options_.broker.tls && (failure == ECONNRESET || failure == EPIPE)) {
        return End(Describe(MOSQ_ERR_ERRNO, failure));
      }
      return End(std::strerror(failure));
    }
    phase_ = Phase::kHandshake;
    // The library's first writes (the TLS hello, the CONNECT) may have found the socket not yet
    // connected; a read carries the TLS handshake on, a write sends what waits.
    if (!Drive(true, true)) return;
    return Watching();
  }
  // Until the CONNACK every turn also writes: a read may have finished the TLS handshake, and
  // the CONNECT waits behind it.
  const bool handshake = phase_ == Phase::kHandshake;
  if (!Drive((ready & (EventLoop::kReadable | EventLoop::kHangUp)) != 0,
             handshake || (ready & EventLoop::kWritable) != 0)) {
    return;
  }
  // Before the CONNACK the library may take a hang-up for a handshake still to come, and call
  // again for ever; the broker has closed the connection.
  if ((ready & EventLoop::kHangUp) != 0 && phase_ == Phase::kHandshake) {
    return End("the broker closed the connection before accepting it");
  }
  Watching();
}

bool Connection::Drive(bool read, bool write) {
  mosquitto* mosq = shared_->mosq;
  for (const bool reading : {true, false}) {
    if (reading ? !read : !write) continue;
    const int rc = reading ? mosquitto_loop_read(mosq, 1) : mosquitto_loop_write(mosq, 1);
    const int error = errno;
    if (!Deliver()) return false;
    if (rc != MOSQ_ERR_SUCCESS) {
      End(Describe(rc, error));
      return false;
    }
    if (mosquitto_socket(mosq) < 0) {
      End(phase_ == Phase::kClosing ? "" : Describe(MOSQ_ERR_CONN_LOST, 0));
      return false;
    }
  }
  return true;
}

bool Connection::Deliver() {
  std::vector<Shared::Event> events;
  {
    const std::lock_guard lock(shared_->mutex);
    events.swap(shared_->events);
  }
  for (Shared::Event& event : events) {
    switch (event.kind) {
      case Shared::Event::kConnect:
        if (event.code != 0) {
          refusal_ = event.code;  // the loop call that read it reports the refusal
          continue;
        }
        phase_ = Phase::kUp;
        loop_.Cancel(deadline_);
        deadline_ = 0;
        events_.Connected();
        break;
      case Shared::Event::kPublish:
        events_.Acknowledged(event.id, event.code);
        break;
      case Shared::Event::kMessage:
        events_.Received(event.topic, event.payload, event.retained);
        break;
      case Shared::Event::kSubscribe:
        events_.SubscriptionsRefused(event.id, event.code);
        break;
      case Shared::Event::kDisconnect:
        // The loop call that saw it reports it; a broker's DISCONNECT says why.
        if (event.code >= 0x80) ended_ = event.code;
        break;
    }
    if (phase_ == Phase::kEnded) return false;
  }
  return true;
}

void Connection::Watching() {
  if (phase_ == Phase::kEnded || watch_ == 0) return;
  if (misc_ == 0) ArmMisc();
  // During the TLS handshake the library may say it wants to write while it waits for the
  // broker's answer; watching for writing then would only spin. Its answer comes as a read, and
  // each read is followed by a write (the CONNECT, a few hundred bytes into an empty socket).
  const bool tlsHandshake = options_.broker.tls && phase_ == Phase::kHandshake;
  const bool write = mosquitto_want_write(shared_->mosq) && !tlsHandshake;
  const unsigned interest = EventLoop::kReadable | (write ? EventLoop::kWritable : 0);
  if (interest == interest_) return;
  interest_ = interest;
  loop_.ChangeWatch(watch_, interest_);
}

Connection::Corked::Corked(Connection& connection)
    : fd_(connection.phase_ == Phase::kUp ? connection.fd_ : -1) {
  const int on = 1;
  if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

Connection::Corked::~Corked() {
  // Uncorking sends what waits at once.
  const int off = 0;
  if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

Connection::Sent Connection::Publish(const std::string& topic, std::string_view payload, int qos,
                                     bool retain) {
  if (phase_ != Phase::kUp) return {Sent::kLater, 0, {}};
  int id = 0;
  const int rc =
      mosquitto_publish_v5(shared_->mosq, &id, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), qos, retain, nullptr);
  switch (rc) {
    case MOSQ_ERR_SUCCESS:
      // At QoS 0 the library says "published" as soon as it has written the message, inside
      // this call; that goes out from a handler, after the caller is done.
      if (deliver_ == 0) {
        deliver_ = loop_.After(milliseconds(0), [this] {
          deliver_ = 0;
          if (Deliver()) Watching();
        });
      }
      Watching();
      return {Sent::kTaken, id, {}};
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_OVERSIZE_PACKET:
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
    case MOSQ_ERR_NOT_SUPPORTED:
      return {Sent::kNever, 0, mosquitto_strerror(rc)};
    default:
      // The connection is failing; the next read or write says so.
      return {Sent::kLater, 0, {}};
  }
}

bool Connection::Subscribe(const std::vector<std::string>& topics) {
  if (phase_ != Phase::kUp) return false;
  for (std::size_t at = 0; at < topics.size(); at += kTopicsPerSubscribe) {
    std::vector<char*> batch;
    for (std::size_t i = at; i < topics.size() && i < at + kTopicsPerSubscribe; ++i) {
      batch.push_back(const_cast<char*>(topics[i].c_str()));
    }
    const int rc = mosquitto_subscribe_multiple(
        shared_->mosq, nullptr, static_cast<int>(batch.size()), batch.data(), 0, 0, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return false;
  }
  Watching();
  return true;
}

void Connection::Close() {
  if (phase_ == Phase::kEnded || phase_ == Phase::kClosing) return;
  const bool up = phase_ == Phase::kUp;
  phase_ = Phase::kClosing;
  if (up) mosquitto_disconnect_v5(shared_->mosq, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
  // Ended comes from a handler of the loop, never from inside this call. The DISCONNECT is a
  // handful of bytes into an empty socket; once written, the connection may go.
  loop_.Cancel(deadline_);
  deadline_ = loop_.After(milliseconds(0), [this] {
    deadline_ = 0;
    End("");
  });
}

void Connection::End(const std::string& why) {
  if (phase_ == Phase::kEnded) return;
  phase_ = Phase::kEnded;
  loop_.Cancel(deadline_);
  loop_.Cancel(misc_);
  loop_.Cancel(deliver_);
  deadline_ = misc_ = deliver_ = 0;
  if (watch_ != 0) loop_.Unwatch(watch_);
  watch_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  events_.Ended(why);  // may destroy this; nothing may follow
}

std::string Connection::Describe(int rc, int error) const {
  std::string logged;
  {
    const std::lock_guard lock(shared_->mutex);
    logged = shared_->firstError;
  }
  const std::string& host = options_.broker.host;
  // A refusing CONNACK ends the call that read it with one error or another.
  if (refusal_ != 0) rc = MOSQ_ERR_CONN_REFUSED;
  if (ended_ != 0) {
    std::string why = "the broker ended the connection: ";
    why += mosquitto_reason_string(ended_);
    if (ended_ == MQTT_RC_SESSION_TAKEN_OVER) {
      why += " (another client connected as " + options_.clientId +
             ": each gateway needs a "
             "client_id of its own)";
    }
    return why;
  }
  switch (rc) {
    case MOSQ_ERR_CONN_REFUSED: {
      std::string why = "the broker refused the connection: ";
      why += mosquitto_reason_string(refusal_);
      if (refusal_ == MQTT_RC_BAD_USERNAME_OR_PASSWORD || refusal_ == MQTT_RC_NOT_AUTHORIZED) {
        why += " (check username and password_file)";
      } else if (refusal_ == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) {
        why += " (tolvane speaks MQTT 5)";
      }
      return why;
    }
    case MOSQ_ERR_TLS: {
      std::string why = "TLS with " + host + " failed";
      if (logged.find("host name verification failed") != std::string::npos) {
        return why + ": the broker's certificate is not for " + host +
               " (its subject alternative names must hold the name or address in url)";
      }
      if (logged.find("Unable to load client key") != std::string::npos) {
        return why + ": cannot load key_file " + options_.keyFile +
               " (it must be an unencrypted PEM key that belongs to cert_file)";
      }
      if (!logged.empty()) why += ": " + OpenSslReason(logged);
      if (logged.find("certificate verify failed") != std::string::npos) {
        why += " (is ca_file the authority that signed the broker's certificate?)";
      }
      return why;
    }
    case MOSQ_ERR_EAI:
      return "cannot resolve " + host + ": " + ::gai_strerror(error);
    case MOSQ_ERR_ERRNO:
    case MOSQ_ERR_CONN_LOST:
      // A broker that refuses the TLS session after the handshake (TLS 1.3 does) says why in
      // an alert, which the library logs; the read that meets it fails one way or the other.
      if (logged.starts_with("OpenSSL Error")) {
        std::string why = "the broker ended the TLS session: " + OpenSslReason(logged);
        if (logged.find("certificate required") != std::string::npos) {
          why += " (it wants a client certificate: cert_file and key_file)";
        }
        return why;
      }
      // The alert may also be lost to a write that meets the closed connection first (even
      // the helper thread's, when the handshake was over before its connect call returned).
      if (options_.broker.tls && phase_ != Phase::kUp && phase_ != Phase::kClosing) {
        return "the broker ended the TLS session before accepting the connection (does it want "
               "a client certificate? cert_file and key_file)";
      }
      if (rc == MOSQ_ERR_CONN_LOST) return "the connection was lost";
      return error != 0 ? std::strerror(error) : "a system call failed";
    case MOSQ_ERR_KEEPALIVE:
      return "the broker stopped answering (no reply within the keep-alive)";
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
      return "the broker's packets do not follow MQTT 5 (" + std::string(mosquitto_strerror(rc)) +
             ")";
    default:
      return mosquitto_strerror(rc);
  }
}

}  // namespace tolvane::mqtt
