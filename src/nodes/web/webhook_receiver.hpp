// The webhook receiver node: makes sure a local webhook server listens for its
// resource (or for the node itself), subscribes its path there, and turns the
// requests queued on that path into rows as fast as its output takes them, until the
// run stops, the listen time runs out, the output closes or a node of the lane fails
// (then requests are answered 503 at once). The server outlives the node; the
// subscription does not. Blocking; runs on the node's own thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connect/webhook/webhook_event.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

// event_id, event_type, source_ip, webhook_path, payload, headers, received_at,
// signature_valid, then one field per member of an object payload; a member named
// like one of the fixed fields is left out, so a sender cannot forge them.
Row webhook_event_row(const WebhookEvent& event);

// The id of the server the receiver listens through: its resource's, else its own.
std::string webhook_receiver_server_id(const NodeSpec& spec, const std::string& node_id);
// The servers of the lanes' webhook receivers, one entry per receiver.
std::vector<std::string> webhook_receiver_servers(const std::vector<LanePlan>& lanes);

NodeOutcome run_webhook_receiver(const NodeContext& ctx, std::optional<RowReceiver> input,
                                 std::optional<RowSender> output);

}  // namespace kx
