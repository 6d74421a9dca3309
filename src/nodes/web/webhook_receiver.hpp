// The webhook receiver node: makes sure a local webhook server listens for its
// resource (or for the node itself), subscribes its path there, and turns the
// requests queued on that path into rows, at most one per poll interval, until the
// run stops, the listen time runs out or the output closes. The server outlives
// the node; the subscription does not. Blocking; runs on the node's own thread.
#pragma once

#include <optional>

#include "connect/webhook/webhook_event.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// event_id, event_type, source_ip, webhook_path, payload, headers, received_at,
// signature_valid, then one field per member of an object payload; a member named
// like one of the fixed fields is left out, so a sender cannot forge them.
Row webhook_event_row(const WebhookEvent& event);

NodeOutcome run_webhook_receiver(const NodeContext& ctx, std::optional<RowReceiver> input,
                                 std::optional<RowSender> output);

}  // namespace kx
