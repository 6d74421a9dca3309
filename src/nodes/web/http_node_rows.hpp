// What the HTTP node kinds (source_http, http_request, sink_http) share around a
// call: the panel log of a call, the error row of a failed call and the copy of the
// parameter row's fields into the rows produced for it. Pure apart from the log
// events; any thread.
#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "connect/http/http_call.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// The node run's client: `timeout` seconds (default 30, 0 for no limit) per request.
std::expected<HttpClient, std::string> http_node_client(const NodeSpec& spec);

// A call environment whose lines go to the node's panel log.
HttpCallEnv http_node_env(const NodeContext& ctx, std::stop_token stop);

// status_code 0, content_type "", latency_ms 0, headers {}, _error.
Row http_error_row(std::string error);

// Every field of `parameter` that `row` does not have yet, in the parameter's order.
void apply_passthrough(Row& row, const Row& parameter);

}  // namespace kx
