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
  out["signature_valid"] = event.signature_valid ? Json(*event.signature_valid) : Json(nullptr);
  return out;
}

}  // namespace kx
