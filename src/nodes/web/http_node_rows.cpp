#include "nodes/web/http_node_rows.hpp"

#include <fmt/format.h>

#include "engine/exec/node_messages.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "nodes/record_preview_writes.hpp"

namespace kx {

std::expected<HttpCallSettings, NodeOutcome> read_http_node_settings(const NodeContext& ctx, const NodeSpec& spec,
                                                                     std::string_view kind) {
  HttpCallSettings settings = read_http_call_settings(spec, ctx.variables);
  if (auto refusal = http_settings_refusal(settings)) {
    return std::unexpected(NodeOutcome(
        std::unexpected(publish_failure(ctx, fmt::format("{} {}: {}", kind, ctx.node.node_id, *refusal)))));
  }
  if (auto end = settings_read(ctx, spec, kind)) return std::unexpected(std::move(*end));
  return settings;
}

std::expected<HttpClient, std::string> http_node_client(const HttpCallSettings& settings) {
  return HttpClient::create(HttpClientOptions{http_time_limit_sec(settings.timeout_sec), {}});
}

HttpCallEnv http_node_env(const NodeContext& ctx, std::stop_token stop) {
  HttpCallEnv env;
  env.sink = [node = ctx.node](std::string_view level, std::string text) {
    emit_node_log(node, node.label, level, 0, std::move(text), "panel");
  };
  env.stop = std::move(stop);
  return env;
}

Row http_error_row(std::string error) {
  Row row = row_new();
  http_response_row(HttpResponseInfo{}, row);
  row_set(row, "_error", Value(std::move(error)));
  return row;
}

void apply_passthrough(Row& row, const Row& parameter) {
  for (std::size_t i = 0; i < parameter.values.size(); ++i) {
    row_set_if_absent(row, parameter.schema->columns[i], parameter.values[i]);
  }
}

std::expected<std::optional<Row>, std::string> http_preview_write(const NodeContext& ctx, std::string_view kind,
                                                                  const HttpCallSettings& settings,
                                                                  const Row& parameter) {
  auto request = http_call_shown_request(settings, parameter);
  if (!request) return std::unexpected(fmt::format("{} {}: {}", kind, ctx.node.node_id, request.error()));
  std::string headers;
  for (const HttpHeader& header : request->headers) {
    if (!headers.empty()) headers += '\n';
    headers += fmt::format("{}: {}", header.name, header.value);
  }
  Row write = preview_write_row({{"method", request->method}, {"url", request->url}, {"headers", headers}});
  row_insert(write, "body", request->body ? Value(*request->body) : Value());
  return write;
}

}  // namespace kx
