// An MQTT 3.1.1 client over libmosquitto, driven from its caller's thread: the
// caller starts the connection, makes requests (subscribe, publish, disconnect)
// and takes what the connection brings one event at a time. The network is read
// only when no event waits, so what waits is bounded by one read.
// Packets above kMqttMaxPacket bytes are refused both ways.
// Thread safety: one client is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "connect/mqtt/mqtt_options.hpp"

struct mosquitto;

namespace kx {

struct MqttEvent {
  enum class Kind : unsigned char { ConnAck, SubAck, Publish, PubAck, ConnectionError };
  Kind kind = Kind::ConnAck;
  int code = 0;           // ConnAck: the broker's return code
  int mid = 0;            // SubAck, PubAck: the request's message id; Publish: its packet id
  std::vector<int> granted;  // SubAck: the granted QoS per filter (0x80 refused)
  std::string topic;      // Publish
  std::string payload;    // Publish
  int qos = 0;            // Publish
  bool retain = false;    // Publish
  std::string error;      // ConnectionError, ConnAck refused: the reason
};

class MqttClient {
 public:
  // A client with `options`, not yet connected.
  static std::expected<std::unique_ptr<MqttClient>, std::string> create(const MqttClientOptions& options);
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Opens the connection and sends CONNECT; the answer comes as an event.
  std::expected<void, std::string> connect();
  // The request's message id.
  std::expected<int, std::string> subscribe(const std::string& topic, int qos);
  std::expected<int, std::string> publish(const std::string& topic, const std::string& payload, int qos,
                                          bool retain);
  // Sends DISCONNECT (when connected) and hands over what is still to be written.
  void disconnect();
  // From now on, what the arrival of a message makes the client send (its PUBACK or
  // PUBREC) goes out only when next_event is called again, once the caller has
  // taken the message: nothing is read while a write waits. Call it past the CONNACK.
  void hold_acknowledgements();

  // The next event, waiting until `deadline`; none when it passed or `stop` asked.
  std::optional<MqttEvent> next_event(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {});

  struct Callbacks;

 private:
  MqttClient() = default;
  int write_then_read(int wait_ms);
  mosquitto* mosq_ = nullptr;
  MqttClientOptions options_;
  std::deque<MqttEvent> events_;
  bool failed_ = false;  // a ConnectionError was queued: nothing more is read
  bool holding_acks_ = false;
};

// Drives the client until the broker's CONNACK, within max(timeout_sec, 1)
// seconds: "MQTT: no answer from the broker within {} s"; a refusal or a broken
// connection: "MQTT connection failed: {}".
std::expected<void, std::string> mqtt_wait_connack(MqttClient& client, std::uint64_t timeout_sec,
                                                   std::stop_token stop = {});

// A client of `params` (mqtt_options) connected and past the broker's CONNACK
// (mqtt_wait_connack with its connect_timeout). Errors: the texts of those two
// and "MQTT connection failed: {}".
std::expected<std::unique_ptr<MqttClient>, std::string> mqtt_open(const MqttConnectionParams& params,
                                                                  std::stop_token stop = {});

}  // namespace kx
