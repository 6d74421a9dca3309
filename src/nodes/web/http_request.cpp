#include "nodes/web/http_request.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "connect/http/pagination.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/exec/preview_writes.hpp"
#include "nodes/record_preview_writes.hpp"
#include "nodes/web/http_node_rows.hpp"

namespace kx {

NodeOutcome run_http_request(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("http_request {}: {}", node_id, spec.error()));
  const bool passthrough = get_prop_bool(*spec, "passthroughInput", true);
  auto read = read_http_node_settings(ctx, *spec, "http_request");
  if (!read) return std::move(read.error());
  const HttpCallSettings& settings = *read;
  auto client = http_node_client(settings);
  if (!client) return std::unexpected(fmt::format("http_request {}: client: {}", node_id, client.error()));
  if (!output) return NodeStats{};
  if (ctx.preview_writes) {
    ctx.preview_writes->target(fmt::format("{} {}, one request per row", settings.method, settings.url));
    return record_preview_writes(ctx, std::move(input), [&](const Row& row) {
      return http_preview_write(ctx, "http_request", settings, row);
    });
  }

  const EitherStop stop(ctx.cancel, ctx.stop_signal.abandon_token());
  const auto start = ArmClock::now();
  const HttpCallEnv env = http_node_env(ctx, stop.token());
  std::uint64_t rows_in = 0;
  std::uint64_t rows_out = 0;
  std::uint64_t errors = 0;
  while (auto row = input.recv(stop.token())) {
    ++rows_in;
    const Row& parameter = *row;
    auto fetched = fetch_http_pages(settings, *client, parameter, env, [&](std::vector<Row>&& rows) {
      rows_out += rows.size();
      if (passthrough) {
        for (Row& produced : rows) apply_passthrough(produced, parameter);
      }
      return send_rows(*output, std::move(rows), stop.token()) == SendStatus::Sent;
    });
    if (fetched) continue;
    if (stop.token().stop_requested()) break;
    ++errors;
    env.log("error", fmt::format("HTTP row error: {}", fetched.error()));
    Row error = http_error_row(std::move(fetched.error()));
    if (passthrough) apply_passthrough(error, parameter);
    ++rows_out;
    if (output->send(std::move(error), stop.token()) != SendStatus::Sent) break;
  }
  NodeStats stats{rows_in, rows_out, errors, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
