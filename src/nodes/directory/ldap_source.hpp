// The LDAP source node: one paged search of its directory, one row per entry found
// (the entry's DN, then the asked attributes), streamed to the main output as the
// pages arrive. A main input only delays the search until it ends. Blocking; runs
// on the node's own thread and checks the stop request between entries and pages.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_ldap_source(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output);

}  // namespace kx
