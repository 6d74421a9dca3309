#include "nodes/web/http_node_rows.hpp"

#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"

namespace kx {

std::expected<HttpClient, std::string> http_node_client(const NodeSpec& spec) {
  return HttpClient::create(HttpClientOptions{http_time_limit_sec(get_prop_u64(spec, "timeout", 30)), {}});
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

}  // namespace kx
