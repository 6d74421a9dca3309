// How to reach a STOMP broker, what a subscription or a publish asks of it, and one
// received message: the records shared by the ActiveMQ nodes and the desktop's
// STOMP commands. Plain records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kx {

struct StompConnectionParams {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  std::string vhost;
  bool use_tls = false;  // STOMP over TLS, the peer's chain and name verified
};

struct StompSubscribeRequest {
  StompConnectionParams connection;
  std::string destination;
  std::string dest_type;
  std::string ack_mode;
  std::optional<std::string> selector;
  std::uint64_t timeout_ms = 0;
  std::size_t max_messages = 0;
  std::optional<std::uint32_t> prefetch;
  std::optional<std::string> durable_name;
};

struct StompPublishRequest {
  StompConnectionParams connection;
  std::string destination;
  std::string dest_type;
  std::string payload;
  bool persistent = false;
  std::uint8_t priority = 0;
  std::uint64_t ttl = 0;
  std::optional<std::string> correlation_id;
};

struct StompMessage {
  std::string destination;
  std::string payload;  // the body's bytes as received
  std::map<std::string, std::string> headers;  // lower-case names, values unescaped
  std::string message_id;
  std::string received_at;
};

}  // namespace kx
