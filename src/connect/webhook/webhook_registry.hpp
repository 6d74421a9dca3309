// The process-wide registries of the local webhook endpoints, shared by a running
// plan's webhook nodes and the desktop's webhook commands:
// - servers by resource id: each listens on all interfaces and keeps, per
//   subscribed path, the queue of the requests received there;
// - responders by node id: each answers one path with headers the lane updates.
// Thread safety: every operation may be called from any thread. Lock order: a
// registry's lock, then one server's subscription lock (or one responder's header
// lock); no lock is held while a listener is started or stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connect/webhook/webhook_event.hpp"
#include "connect/webhook/webhook_requests.hpp"
#include "connect/webhook/webhook_responder.hpp"

namespace kx {

// Starts a server listening on 0.0.0.0 at the port for the resource id, unless one
// is registered already (it is kept as it is, whatever its port). Gives the port
// the registered server listens on. Starts of one resource id are one at a time: a
// start while another is binding waits for it and then uses its server. An address
// that cannot be bound registers nothing: "Webhook: cannot listen on {}: {}".
std::expected<std::uint16_t, std::string> webhook_registry_start(const WebhookServerStartRequest& request);
// Stops the server of the resource id, dropping its queues; none registered: nothing.
void webhook_registry_stop(std::string_view resource_id);
// Stops the server of the resource id only while no path is subscribed and no
// acknowledged event waits for a path's next subscription; true when none is left
// registered.
bool webhook_registry_stop_idle(std::string_view resource_id);

// Subscribes the path on the resource's server, replacing a subscription of the
// same path (its queue is dropped); the events held for the path since its last
// subscription ended are queued first. Fails with "Webhook server '{}' not started",
// or "Webhook: unsupported signature algorithm '{}' (use sha1 or sha256)" for a
// secret with another algorithm. Writes "Webhook: {} subscribed to {}" to standard error.
std::expected<void, std::string> webhook_registry_subscribe(const WebhookSubscribeRequest& request);
// Refuses every new request on the node's subscriptions (503 with Retry-After) from
// now on. Does not wait.
void webhook_registry_refuse(std::string_view resource_id, std::string_view node_id);
// webhook_registry_refuse, then waits until the requests admitted before are queued or refused: after it, the
// queue holds every request of the node that was answered 2xx.
void webhook_registry_close(std::string_view resource_id, std::string_view node_id);
// Removes every subscription of the node on the resource's server. Events still
// queued there were acknowledged: they are held for the path's next subscription.
// Until one comes, requests on the path are answered 503 with Retry-After.
void webhook_registry_unsubscribe(std::string_view resource_id, std::string_view node_id);
// As webhook_registry_unsubscribe, but the events still queued are handed to the
// caller (oldest first) instead of being held: the node's input ends with them.
std::vector<WebhookEvent> webhook_registry_unsubscribe_taking(std::string_view resource_id, std::string_view node_id);

struct WebhookPopResult {
  std::optional<WebhookEvent> event;
  std::size_t queued = 0;  // events left in that queue
};
// The oldest event of the node's first subscription (by path) on the resource's
// server; none when there is no server, subscription or event.
WebhookPopResult webhook_registry_pop(std::string_view resource_id, std::string_view node_id);

// Starts a responder for the node on `bind_address`:port, replacing (and stopping)
// one registered for the same node. Gives the port it listens on; an address that
// cannot be bound registers nothing: "Responder: cannot listen: {}".
std::expected<std::uint16_t, std::string> webhook_responder_start(const WebhookResponderStartRequest& request);
void webhook_responder_stop(std::string_view node_id);
// 0 when the node has no responder.
std::uint64_t webhook_responder_request_count(std::string_view node_id);
// Replaces the headers of the node's responder whole; none registered: nothing.
void webhook_responder_set_headers(std::string_view node_id, WebhookHeaders headers);

}  // namespace kx
