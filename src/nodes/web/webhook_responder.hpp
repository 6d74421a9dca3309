// The webhook responder node: while it runs, a local endpoint (on 127.0.0.1 unless
// `bindAddress` says otherwise) answers requests on its path with headers rendered
// from the node's template, from each row that passes through ("flow") or once
// from the lane variables ("monitor"). It ends when the run stops or its listen
// time runs out, and takes its endpoint down with it. Blocking; runs on the
// node's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"
#include "nodes/arm_clock.hpp"

namespace kx {

// Returns when the run stops or, with a limit, once `limit_ms` milliseconds have
// passed since `start` (looked at every 500 ms).
void wait_webhook_responder(std::optional<std::uint64_t> limit_ms, const NodeContext& ctx,
                            ArmClock::time_point start);

NodeOutcome run_webhook_responder(const NodeContext& ctx, std::optional<RowReceiver> input,
                                  std::optional<RowSender> output);

}  // namespace kx
