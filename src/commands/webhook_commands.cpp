/*
 * Maps webhook commands onto the process-wide registries and turns their results into replies.
 * Starts and subscriptions can fail and pass the registry's error on; the other commands answer
 * with null or the value read. Starting and stopping a server also sets or clears a keep mark for
 * its resource id.
 */
#include "commands/webhook_commands.hpp"

#include "connect/webhook/webhook_server_use.hpp"

namespace kx::cmd {

// Both keys are present in every answer; with no event, "event" is an explicit null.
Json webhook_pop_result_json(const WebhookPopResult& result) {
  Json out = Json::object();
  out["event"] = result.event ? webhook_event_to_json(*result.event) : Json(nullptr);
  out["queued"] = result.queued;
  return out;
}

CommandReply webhook_server_start(const WebhookServerStartRequest& request) {
  if (auto started = webhook_registry_start(request); !started) return command_error(std::move(started.error()));
  // The mark is set only after a successful start, so a failed one leaves none behind.
  webhook_server_keep(request.resource_id, true);
  return Json(nullptr);
}

CommandReply webhook_server_stop(const std::string& resource_id) {
  // The keep mark is cleared before the registry is told to stop the server.
  webhook_server_keep(resource_id, false);
  webhook_registry_stop(resource_id);
  return Json(nullptr);
}

CommandReply webhook_subscribe(const WebhookSubscribeRequest& request) {
  if (auto done = webhook_registry_subscribe(request); !done) return command_error(std::move(done.error()));
  return Json(nullptr);
}

CommandReply webhook_unsubscribe(const std::string& resource_id, const std::string& node_id) {
  webhook_registry_unsubscribe(resource_id, node_id);
  return Json(nullptr);
}

CommandReply webhook_pop(const std::string& resource_id, const std::string& node_id) {
  return webhook_pop_result_json(webhook_registry_pop(resource_id, node_id));
}

CommandReply webhook_responder_start(const WebhookResponderStartRequest& request) {
  if (auto started = kx::webhook_responder_start(request); !started) {
    return command_error(std::move(started.error()));
  }
  return Json(nullptr);
}

CommandReply webhook_responder_stop(const std::string& node_id) {
  // The `kx::` is needed: inside this namespace the bare name would find this function, which
  // would then call itself without end.
  kx::webhook_responder_stop(node_id);
  return Json(nullptr);
}

CommandReply webhook_responder_request_count(const std::string& node_id) {
  return Json(kx::webhook_responder_request_count(node_id));
}

CommandReply webhook_responder_update_headers(const std::string& node_id, std::map<std::string, std::string> headers) {
  webhook_responder_set_headers(node_id, std::move(headers));
  return Json(nullptr);
}

}  // namespace kx::cmd
