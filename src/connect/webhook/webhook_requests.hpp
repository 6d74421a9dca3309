// What starts a webhook server, subscribes a path of it and starts a responder:
// the requests of the webhook registries, shared by the webhook nodes and the
// desktop's webhook commands. Plain records.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "connect/webhook/webhook_event.hpp"

namespace kx {

struct WebhookServerStartRequest {
  std::string resource_id;
  std::uint16_t port = 0;
  std::vector<std::string> ip_whitelist;
};

struct WebhookSubscribeRequest {
  std::string resource_id;
  std::string node_id;
  std::string path;
  std::string secret;
  std::string sig_header;
  std::string sig_algo;
  std::uint64_t dedup_ttl_sec = 0;
  std::size_t max_buffer = 0;
  std::string overflow;
  // Called before a request is queued and answered, without the server's lock (many
  // at once): keeps it durably, false answers 503. The subscription then takes none of the events held
  // for its path (the journal behind `keep` holds them).
  std::function<bool(const WebhookEvent&)> keep;
  // Called under the server's lock for each request an overflow policy lets go
  // (`queued`: answered and queued, dropped by "drop_oldest"), with the count so far.
  std::function<void(const WebhookEvent&, bool queued, std::uint64_t count)> dropped;
  // Called under the server's lock when a request joins the queue.
  std::function<void()> arrived;
  // Delivery ids an earlier run took, with when (ms since the Unix epoch): within
  // dedup_ttl_sec of then, a request with one of them is a duplicate.
  std::vector<std::pair<std::string, std::uint64_t>> seen_before;
};

struct WebhookResponderStartRequest {
  std::string node_id;
  std::uint16_t port = 0;
  std::string path;
  std::vector<std::string> methods;
  std::map<std::string, std::string> headers;
  bool expose_body = false;
  // The address the responder listens on: only this machine unless asked otherwise.
  std::string bind_address = "127.0.0.1";
};

}  // namespace kx
