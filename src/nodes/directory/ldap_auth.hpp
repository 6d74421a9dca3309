// The LDAP authentication node: for each input row, finds the user's entry through
// one service connection kept for the run, binds as that entry with the row's
// password on a short-lived second connection, optionally requires a group, and
// sends the row to "output" (authenticated, with chosen attributes) or "reject"
// (with the reason). The password field of every row is Null when it leaves.
// A directory outage is reported as a search or bind failure, never as a wrong
// password. Blocking; runs on the node's own thread.
#pragma once

#include "engine/exec/node_context.hpp"
#include "engine/exec/ports.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_ldap_auth(const NodeContext& ctx, RowReceiver input, OutputPorts outputs);

}  // namespace kx
