#include "nodes/web/sink_http.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "connect/http/http_call.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/file/file_sink_partitions.hpp"
#include "engine/exec/preview_writes.hpp"
#include "nodes/record_preview_writes.hpp"
#include "nodes/web/http_node_rows.hpp"

namespace kx {

NodeOutcome run_sink_http(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("sink_http {}: {}", node_id, spec.error()));
  auto read = read_http_node_settings(ctx, *spec, "sink_http");
  if (!read) return std::move(read.error());
  const HttpCallSettings& settings = *read;
  if (ctx.preview_writes) {
    ctx.preview_writes->target(fmt::format("{} {}, one request per row", settings.method, settings.url));
    return record_preview_writes(ctx, std::move(input), [&](const Row& row) {
      return http_preview_write(ctx, "sink_http", settings, row);
    });
  }
  auto client = http_node_client(settings);
  if (!client) return std::unexpected(fmt::format("sink_http {}: client: {}", node_id, client.error()));

  const EitherStop stop(ctx.cancel, ctx.stop_signal.abandon_token());
  const auto start = ArmClock::now();
  const HttpCallEnv env = http_node_env(ctx, stop.token());
  std::uint64_t rows_in = 0;
  std::uint64_t sent = 0;
  std::uint64_t errors = 0;
  while (auto row = input.recv(stop.token())) {
    ++rows_in;
    auto result = run_source_http(settings, *client, *row, std::nullopt, {}, env);
    if (result && http_status_ok(result->status)) {
      ++sent;
      continue;
    }
    if (stop.token().stop_requested()) break;
    ++errors;
    const std::string cause = result ? fmt::format("HTTP {}", result->status) : std::move(result.error());
    env.log("error", fmt::format("HTTP: sending row {} failed \u2014 {}", rows_in, cause));
    if (errors > kSinkHttpErrorLimit) {
      return std::unexpected(
          publish_failure(ctx, fmt::format("sink_http {}: too many send errors ({})", node_id, errors)));
    }
  }
  env.log("info", fmt::format("HTTP: {} sent, {} errors", sent, errors));
  const std::uint64_t elapsed = elapsed_ms_since(start);
  if (output) {
    Row summary = row_new();
    row_set(summary, "_http_sent", Value(static_cast<std::int64_t>(sent)));
    row_set(summary, "_http_errors", Value(static_cast<std::int64_t>(errors)));
    row_set(summary, "url", Value(settings.url));
    row_set(summary, "completed_at", Value(DateTime{rfc3339_text(local_now())}));
    output->send(std::move(summary), stop.token());
  }
  NodeStats stats{rows_in, sent, errors, elapsed, std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
