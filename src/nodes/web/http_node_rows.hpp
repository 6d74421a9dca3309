// What the HTTP node kinds (source_http, http_request, sink_http) share around a
// call: the panel log of a call, the error row of a failed call and the copy of the
// parameter row's fields into the rows produced for it. Pure apart from the log
// events; any thread.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "connect/http/http_call.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// The call settings read, then the node's settings reading ended (`settings_read`;
// read the node's own other keys before): the start refusal "{kind} {id}: {cause}"
// of settings no call can use, or the outcome the body returns at once; the
// settings when the body goes on.
std::expected<HttpCallSettings, NodeOutcome> read_http_node_settings(const NodeContext& ctx, const NodeSpec& spec,
                                                                     std::string_view kind);

// The node run's client: the settings' time limit per request (0 for none).
std::expected<HttpClient, std::string> http_node_client(const HttpCallSettings& settings);

// A call environment whose lines go to the node's panel log.
HttpCallEnv http_node_env(const NodeContext& ctx, std::stop_token stop);

// status_code 0, content_type "", latency_ms 0, headers {}, _error.
Row http_error_row(std::string error);

// Every field of `parameter` that `row` does not have yet, in the parameter's order.
void apply_passthrough(Row& row, const Row& parameter);

// Under a preview: the request the call for `parameter` would send first, as a write
// (method, url, headers one per line, body); its setup error as "{kind} {id}: {cause}".
std::expected<std::optional<Row>, std::string> http_preview_write(const NodeContext& ctx, std::string_view kind,
                                                                  const HttpCallSettings& settings,
                                                                  const Row& parameter);

}  // namespace kx
