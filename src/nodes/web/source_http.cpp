/*
 * Collects all parameter rows first, then either records one planned request per row in preview
 * mode or runs the calls one after another over a single client, sending rows on as
 * fetch_http_pages hands them over. One EitherStop joins the run's cancel with the cut token, and
 * its token ends the input read, the calls and the sends alike. The preview path and the normal
 * path both announce completion, with the number of parameter rows as rows in.
 */
#include "nodes/web/source_http.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "connect/http/pagination.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/exec/node_events.hpp"
#include "engine/exec/preview_writes.hpp"
#include "nodes/web/http_node_rows.hpp"

namespace kx {

NodeOutcome run_source_http(const NodeContext& ctx, std::optional<RowReceiver> input,
                            std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("source_http {}: {}", node_id, spec.error()));
  const bool passthrough = get_prop_bool(*spec, "passthroughInput", false);
  auto read = read_http_node_settings(ctx, *spec, "source_http");
  if (!read) return std::move(read.error());
  const HttpCallSettings& settings = *read;
  const EitherStop stop(ctx.cancel, ctx.stop_signal.cut_token());

  std::vector<Row> parameters;
  if (input) {
    while (auto row = input->recv(stop.token())) parameters.push_back(std::move(*row));
  }
  // An input that delivered no row is treated like no input at all: the loops below still run
  // once.
  if (parameters.empty()) parameters.push_back(row_new());
  if (!output) return NodeStats{};
  // Preview returns before a client is created, and its stats show no rows out.
  if (ctx.preview_writes) {
    ctx.preview_writes->target(fmt::format("{} {}", settings.method, settings.url));
    for (const Row& parameter : parameters) {
      auto write = http_preview_write(ctx, "source_http", settings, parameter);
      if (!write) return std::unexpected(std::move(write.error()));
      ctx.preview_writes->record(std::move(**write));
    }
    NodeStats stats{parameters.size(), 0, 0, 0, std::nullopt};
    emit_node_completed(ctx.node, stats);
    return stats;
  }

  auto client = http_node_client(settings);
  if (!client) return std::unexpected(fmt::format("source_http {}: client: {}", node_id, client.error()));
  const auto start = ArmClock::now();
  const HttpCallEnv env = http_node_env(ctx, stop.token());
  std::uint64_t rows_out = 0;
  for (const Row& parameter : parameters) {
    auto fetched = fetch_http_pages(settings, *client, parameter, env, [&](std::vector<Row>&& rows) {
      rows_out += rows.size();
      if (passthrough) {
        for (Row& row : rows) apply_passthrough(row, parameter);
      }
      return send_rows(*output, std::move(rows), stop.token()) == SendStatus::Sent;
    });
    // A call that failed under a stop neither fails the node nor leaves an error row.
    if (fetched || stop.token().stop_requested()) continue;
    // With three parameter rows, a failure of the second gives one error row and the third is
    // still called.
    if (parameters.size() == 1) {
      return std::unexpected(publish_failure(ctx, fmt::format("source_http {}: {}", node_id, fetched.error())));
    }
    // Logged first, because the next line moves the text out.
    env.log("error", fmt::format("HTTP row error: {}", fetched.error()));
    Row error = http_error_row(std::move(fetched.error()));
    if (passthrough) apply_passthrough(error, parameter);
    ++rows_out;
    if (output->send(std::move(error), stop.token()) != SendStatus::Sent) break;
  }
  NodeStats stats{parameters.size(), rows_out, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
