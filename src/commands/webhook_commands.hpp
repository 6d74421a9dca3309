// The desktop's webhook commands over the process-wide webhook registries, which a
// running plan's webhook nodes share: a server started here feeds a receiver node of
// the same resource id, and a responder of a plan is read by node id. Servers and
// responders are bound before the start commands answer: a port that cannot be
// bound fails the command and registers nothing.
// Thread-safe: the registries guard themselves.
#pragma once

#include <map>
#include <string>

#include "commands/command_reply.hpp"
#include "connect/webhook/webhook_registry.hpp"

namespace kx::cmd {

// null; a resource id already started keeps its server as it is.
CommandReply webhook_server_start(const WebhookServerStartRequest& request);
CommandReply webhook_server_stop(const std::string& resource_id);
// null, or "Webhook server '{}' not started" or the signature algorithm's refusal.
CommandReply webhook_subscribe(const WebhookSubscribeRequest& request);
CommandReply webhook_unsubscribe(const std::string& resource_id, const std::string& node_id);
// {"event": the oldest queued event or null, "queued": the events left}.
CommandReply webhook_pop(const std::string& resource_id, const std::string& node_id);
// null; the responder listens on this machine only (the record's bind address).
CommandReply webhook_responder_start(const WebhookResponderStartRequest& request);
CommandReply webhook_responder_stop(const std::string& node_id);
// The requests answered so far; 0 without a responder.
CommandReply webhook_responder_request_count(const std::string& node_id);
// Replaces the responder's headers whole; without a responder nothing is kept.
CommandReply webhook_responder_update_headers(const std::string& node_id, std::map<std::string, std::string> headers);

Json webhook_pop_result_json(const WebhookPopResult& result);

}  // namespace kx::cmd
