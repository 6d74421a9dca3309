/*
 * Drives a libmosquitto connection without a thread of its own: the library's callbacks run inside
 * the calls made here and put what arrives at the back of events_, and next_event hands it out
 * from the front. Requests return a message id that the matching SubAck or PubAck event carries
 * later. Once failed_ is set, by a network error or an oversized packet, the events already queued
 * are still delivered and then next_event gives none. mqtt_open chains the steps up to an accepted
 * connection.
 */
#include "connect/mqtt/mqtt_client.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <poll.h>

#include <fmt/format.h>
#include <mosquitto.h>

#include "connect/tls/tls_trust.hpp"

namespace kx {
namespace {

// Used as the certificate directory when tls_ca_file_override() gives no file.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";

// The library's global set-up is not thread-safe; call_once lets clients be created from several
// threads, the later ones waiting until it is done.
void lib_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// The size of MQTT's remaining-length field, which holds seven bits per byte: 127 takes 1 byte,
// 128 takes 2, 16384 takes 3.
std::size_t varint_length(std::size_t n) {
  std::size_t bytes = 1;
  while (n >= 128) {
    n /= 128;
    ++bytes;
  }
  return bytes;
}

// The size of a PUBLISH packet on the wire.
std::size_t publish_packet_size(std::size_t topic, std::size_t payload, int qos) {
  // Two bytes for the topic's length, and two for the packet id, which exists only above QoS 0. A
  // 10-byte topic with 200 bytes of payload at QoS 1 gives 214, so 1 + 2 + 214 = 217 on the wire.
  const std::size_t remaining = 2 + topic + (qos > 0 ? 2 : 0) + payload;
  return 1 + varint_length(remaining) + remaining;
}

std::string text_of(int rc) { return mosquitto_strerror(rc); }

}  // namespace

// The C callbacks given to libmosquitto, nested in the class so that they reach its private queue.
// obj is the client pointer passed to mosquitto_new, so the client must stay at one address for
// its whole life; create keeps it on the heap.
struct MqttClient::Callbacks {
  static MqttClient& self(void* obj) { return *static_cast<MqttClient*>(obj); }

  // A refusal is queued as a ConnAck with a non-zero code and does not set failed_;
  // mqtt_wait_connack turns it into an error.
  static void on_connect(mosquitto*, void* obj, int rc) {
    MqttEvent e;
    e.kind = MqttEvent::Kind::ConnAck;
    e.code = rc;
    if (rc != 0) e.error = mosquitto_connack_string(rc);
    self(obj).events_.push_back(std::move(e));
  }
  static void on_subscribe(mosquitto*, void* obj, int mid, int count, const int* granted) {
    MqttEvent e;
    e.kind = MqttEvent::Kind::SubAck;
    e.mid = mid;
    e.granted.assign(granted, granted + count);
    self(obj).events_.push_back(std::move(e));
  }
  // libmosquitto calls this for QoS 0 as well, once the message is sent, so a PubAck event does
  // not always mean that the broker answered.
  static void on_publish(mosquitto*, void* obj, int mid) {
    MqttEvent e;
    e.kind = MqttEvent::Kind::PubAck;
    e.mid = mid;
    self(obj).events_.push_back(std::move(e));
  }
  static void on_message(mosquitto*, void* obj, const mosquitto_message* m) {
    MqttClient& c = self(obj);
    const std::size_t topic_len = m->topic ? std::char_traits<char>::length(m->topic) : 0;
    const std::size_t payload_len = m->payloadlen > 0 ? static_cast<std::size_t>(m->payloadlen) : 0;
    MqttEvent e;
    // An oversized message is replaced by a ConnectionError, and failed_ keeps next_event from
    // reading on.
    if (publish_packet_size(topic_len, payload_len, m->qos) > kMqttMaxPacket) {
      e.kind = MqttEvent::Kind::ConnectionError;
      e.error = fmt::format("incoming packet larger than {} bytes", kMqttMaxPacket);
      c.failed_ = true;
    } else {
      e.kind = MqttEvent::Kind::Publish;
      // The message belongs to the library and is gone after the callback, hence the copies.
      e.topic.assign(m->topic ? m->topic : "", topic_len);
      e.payload.assign(static_cast<const char*>(m->payload), payload_len);
      e.qos = m->qos;
      e.retain = m->retain;
      e.mid = m->mid;
    }
    c.events_.push_back(std::move(e));
  }
};

// All settings are made before connect. On an error return the unique_ptr destroys the client,
// which frees the mosquitto handle too.
std::expected<std::unique_ptr<MqttClient>, std::string> MqttClient::create(const MqttClientOptions& options) {
  lib_init_once();
  std::unique_ptr<MqttClient> client(new MqttClient());
  client->options_ = options;
  // A null id lets the library choose one, which it accepts only with a clean session;
  // mqtt_options refuses the other combination beforehand.
  client->mosq_ = mosquitto_new(options.client_id.empty() ? nullptr : options.client_id.c_str(),
                                options.clean_session, client.get());
  if (client->mosq_ == nullptr) return std::unexpected(std::string("MQTT: cannot create a client"));
  mosquitto* m = client->mosq_;
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_max_inflight_messages_set(m, kMqttMaxInflight);
  mosquitto_connect_callback_set(m, &Callbacks::on_connect);
  mosquitto_subscribe_callback_set(m, &Callbacks::on_subscribe);
  mosquitto_publish_callback_set(m, &Callbacks::on_publish);
  mosquitto_message_callback_set(m, &Callbacks::on_message);
  if (options.credentials) {
    const int rc = mosquitto_username_pw_set(m, options.credentials->first.c_str(),
                                             options.credentials->second.c_str());
    if (rc != MOSQ_ERR_SUCCESS) return std::unexpected(fmt::format("MQTT: credentials: {}", text_of(rc)));
  }
  if (options.use_tls) {
    const std::string ca_file = tls_ca_file_override();
    // Either the file or the directory is passed, never both, so an override replaces the system's
    // store instead of adding to it.
    int rc = mosquitto_tls_set(m, ca_file.empty() ? nullptr : ca_file.c_str(),
                               ca_file.empty() ? kSystemCaPath : nullptr, nullptr, nullptr, nullptr);
    // 1 demands a verified broker certificate; the false below keeps the host name check on.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(m, 1, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(m, false);
    if (rc != MOSQ_ERR_SUCCESS) return std::unexpected(fmt::format("MQTT: TLS settings: {}", text_of(rc)));
  }
  return client;
}

// Sends no DISCONNECT. mqtt_collect relies on this to leave a refused message unacknowledged.
MqttClient::~MqttClient() {
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

// Success means only that the attempt has started; the outcome arrives through next_event as a
// ConnAck or a ConnectionError.
std::expected<void, std::string> MqttClient::connect() {
  const int rc = mosquitto_connect_async(mosq_, options_.host.c_str(), options_.port, options_.keep_alive);
  if (rc != MOSQ_ERR_SUCCESS) {
    return std::unexpected(rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : text_of(rc));
  }
  return {};
}

std::expected<int, std::string> MqttClient::subscribe(const std::string& topic, int qos) {
  int mid = 0;
  const int rc = mosquitto_subscribe(mosq_, &mid, topic.c_str(), qos);
  if (rc != MOSQ_ERR_SUCCESS) return std::unexpected(text_of(rc));
  return mid;
}

std::expected<int, std::string> MqttClient::publish(const std::string& topic, const std::string& payload, int qos,
                                                    bool retain) {
  // Checked before the library sees the packet, so a refusal leaves the connection usable.
  if (publish_packet_size(topic.size(), payload.size(), qos) > kMqttMaxPacket) {
    return std::unexpected(fmt::format("packet larger than {} bytes", kMqttMaxPacket));
  }
  int mid = 0;
  const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                   qos, retain);
  if (rc != MOSQ_ERR_SUCCESS) return std::unexpected(text_of(rc));
  return mid;
}

void MqttClient::disconnect() {
  if (failed_) return;
  // At most ten writes follow, so a slow socket cannot hold the caller here for long.
  if (mosquitto_disconnect(mosq_) != MOSQ_ERR_SUCCESS) return;
  // Hand the DISCONNECT (and anything still queued) to the socket.
  for (int i = 0; i < 10 && mosquitto_want_write(mosq_); ++i) mosquitto_loop_write(mosq_, 1);
}

void MqttClient::hold_acknowledgements() {
  // libmosquitto writes a PUBACK before it hands the message over, unless it is told
  // that threads drive it: then the packet waits in its queue for the next write.
  mosquitto_threaded_set(mosq_, true);
  holding_acks_ = true;
}

// What waits to be written (the acknowledgements of the messages taken) goes first,
// then one packet is read. mosquitto_loop is not used here: once anything was queued
// it writes after its read, so a message read in that call would be acknowledged
// before its caller took it.
int MqttClient::write_then_read(int wait_ms) {
  const int socket = mosquitto_socket(mosq_);
  if (mosquitto_want_write(mosq_)) {
    if (const int rc = mosquitto_loop_write(mosq_, 1); rc != MOSQ_ERR_SUCCESS) return rc;
    // The socket took only part of it. Wait for room and return without reading, so that no new
    // message comes in ahead of the pending acknowledgement; next_event then tries again.
    if (mosquitto_want_write(mosq_)) {
      pollfd out{socket, POLLOUT, 0};
      ::poll(&out, 1, wait_ms);
      return MOSQ_ERR_SUCCESS;
    }
  }
  pollfd in{socket, POLLIN, 0};
  if (::poll(&in, 1, wait_ms) > 0) {
    if (const int rc = mosquitto_loop_read(mosq_, 1); rc != MOSQ_ERR_SUCCESS) return rc;
  }
  // Reached without a read too, since this call keeps the keep-alive going.
  return mosquitto_loop_misc(mosq_);
}

std::optional<MqttEvent> MqttClient::next_event(std::chrono::steady_clock::time_point deadline,
                                                std::stop_token stop) {
  using namespace std::chrono;
  for (;;) {
    // The queue comes before the failure, stop and deadline checks, so a deadline already past,
    // such as the time_point::min() in mqtt_collect, drains it without touching the network.
    if (!events_.empty()) {
      MqttEvent e = std::move(events_.front());
      events_.pop_front();
      return e;
    }
    if (failed_ || stop.stop_requested()) return std::nullopt;
    const auto now = steady_clock::now();
    if (now >= deadline) return std::nullopt;
    // The cast rounds down, so 1 ms is added: with 0.4 ms left the wait is 1 ms, not a spin at 0.
    // The 100 ms cap bounds how long a stop request goes unnoticed.
    const auto wait = std::min<milliseconds>(duration_cast<milliseconds>(deadline - now) + 1ms, 100ms);
    int rc = holding_acks_ ? write_then_read(static_cast<int>(wait.count()))
                           : mosquitto_loop(mosq_, static_cast<int>(wait.count()), 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      MqttEvent e;
      e.kind = MqttEvent::Kind::ConnectionError;
      e.error = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : text_of(rc);
      failed_ = true;
      // Queued behind whatever the same call delivered, so messages read before the break still
      // come out first.
      events_.push_back(std::move(e));
    }
  }
}

std::expected<void, std::string> mqtt_wait_connack(MqttClient& client, std::uint64_t timeout_sec,
                                                   std::stop_token stop) {
  const std::uint64_t limit = std::max<std::uint64_t>(timeout_sec, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  // Events of other kinds are dropped. A stop request ends the loop as the deadline does, with the
  // same error text.
  while (auto event = client.next_event(deadline, stop)) {
    if (event->kind == MqttEvent::Kind::ConnAck) {
      if (event->code == 0) return {};
      return std::unexpected(fmt::format("MQTT connection failed: {}", event->error));
    }
    if (event->kind == MqttEvent::Kind::ConnectionError) {
      return std::unexpected(fmt::format("MQTT connection failed: {}", event->error));
    }
  }
  return std::unexpected(fmt::format("MQTT: no answer from the broker within {} s", limit));
}

std::expected<std::unique_ptr<MqttClient>, std::string> mqtt_open(const MqttConnectionParams& params,
                                                                  std::stop_token stop) {
  // Settings are checked before any network use; each later failure drops the client and closes
  // its connection.
  auto options = mqtt_options(params);
  if (!options) return std::unexpected(options.error());
  auto client = MqttClient::create(*options);
  if (!client) return std::unexpected(client.error());
  if (auto started = (*client)->connect(); !started) {
    return std::unexpected(fmt::format("MQTT connection failed: {}", started.error()));
  }
  if (auto ack = mqtt_wait_connack(**client, params.connect_timeout, stop); !ack) {
    return std::unexpected(std::move(ack.error()));
  }
  return client;
}

}  // namespace kx
