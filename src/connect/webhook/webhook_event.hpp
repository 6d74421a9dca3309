// WebhookEvent: one request received by a local webhook server on a subscribed
// path, as it waits in the subscription's queue until a receiver node or the
// desktop takes it. A plain record; moved between owners, never shared.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "engine/json/json.hpp"

namespace kx {

struct WebhookEvent {
  std::string event_id;    // the delivery id (webhook_delivery_id)
  std::string event_type;  // empty when the request named none
  std::string source_ip;   // the peer's address, no port
  std::string path;        // the request path without query
  std::string received_at;  // RFC 3339, UTC
  std::map<std::string, std::string> headers;  // lower-case names
  Json payload;                                // the body as JSON, else as a JSON string
  std::optional<bool> signature_valid;         // none when the path has no secret
};

// {"event_id", "event_type", "source_ip", "path", "headers", "payload",
// "received_at", "signature_valid"} in this order; no check gives null.
Json webhook_event_to_json(const WebhookEvent& event);
// The event webhook_event_to_json wrote; none when `json` is not an object.
std::optional<WebhookEvent> webhook_event_from_json(const Json& json);

}  // namespace kx
