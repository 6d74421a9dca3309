/*
 * Converts a webhook event to a JSON object and back. Reading is lenient: a missing or mistyped
 * field keeps its default, and just a value that is no object is refused.
 */
#include "connect/webhook/webhook_event.hpp"

namespace kx {

Json webhook_event_to_json(const WebhookEvent& event) {
  Json headers = Json::object();
  for (const auto& [name, value] : event.headers) headers[name] = value;
  Json out = Json::object();
  out["event_id"] = event.event_id;
  out["event_type"] = event.event_type;
  out["source_ip"] = event.source_ip;
  out["path"] = event.path;
  out["headers"] = std::move(headers);
  out["payload"] = event.payload;
  out["received_at"] = event.received_at;
  // Null keeps "not checked" apart from a failed check (false); reading null back leaves the
  // optional empty, since null is no boolean.
  out["signature_valid"] = event.signature_valid ? Json(*event.signature_valid) : Json(nullptr);
  return out;
}

std::optional<WebhookEvent> webhook_event_from_json(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto text = [&](const char* key) {
    auto it = json.find(key);
    // The type is tested first because get would throw on a number or null.
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  WebhookEvent event;
  event.event_id = text("event_id");
  event.event_type = text("event_type");
  event.source_ip = text("source_ip");
  event.path = text("path");
  event.received_at = text("received_at");
  if (auto headers = json.find("headers"); headers != json.end() && headers->is_object())
    for (const auto& [name, value] : headers->items())
      if (value.is_string()) event.headers[name] = value.get<std::string>();
  // Taken as it is, whatever its JSON type, null included.
  if (auto payload = json.find("payload"); payload != json.end()) event.payload = *payload;
  if (auto valid = json.find("signature_valid"); valid != json.end() && valid->is_boolean())
    event.signature_valid = valid->get<bool>();
  return event;
}

}  // namespace kx
