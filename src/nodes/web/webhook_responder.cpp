/*
 * Keeps a local endpoint up whose answer headers are replaced while the node runs. Settings are
 * read and checked first, then the endpoint is started under the node id; the header updates and
 * the final stop must use that same id. In monitor mode the headers are set once and the input is
 * not read. In any other mode each row sets the headers before it is passed on. Both ways end in
 * the same wait, so the endpoint outlasts the last row until the listen time or a stop ends it.
 */
#include "nodes/web/webhook_responder.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "connect/webhook/webhook_registry.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

constexpr std::string_view kResponderDefaultTemplate = R"({"X-Data-Ready":"true","X-Status":"ok"})";

struct ResponderSettings {
  std::string mode;
  std::uint64_t port = 9111;
  std::string path;
  std::vector<std::string> methods;
  std::uint64_t listen_sec = 0;
  std::string header_template;
  bool expose_body = true;
  std::string bind_address;
};

ResponderSettings read_responder_settings(const NodeSpec& spec) {
  ResponderSettings s;
  s.mode = get_prop_str(spec, "mode", "flow");
  s.port = get_prop_u64(spec, "port", 9111);
  s.path = get_prop_str(spec, "path", "/status");
  if (!s.path.starts_with('/')) s.path = std::string("/").append(s.path);
  // Splits at commas, trims and upper-cases: "head, ,get" gives HEAD and GET. With no comma left,
  // the clamp to the text's size puts pos one past the end, which ends the loop.
  const std::string methods = get_prop_str(spec, "methods", "HEAD,GET");
  for (std::size_t pos = 0; pos <= methods.size();) {
    const std::size_t comma = std::min(methods.find(',', pos), methods.size());
    const std::string_view piece = trim(std::string_view(methods).substr(pos, comma - pos));
    if (!piece.empty()) s.methods.push_back(ascii_upper(piece));
    pos = comma + 1;
  }
  s.listen_sec = get_prop_u64(spec, "listenSec", 0);
  s.header_template = get_prop_str(spec, "headerTemplate", kResponderDefaultTemplate);
  // Only the exact text "false" turns this off; "False" or "0" leaves it on.
  s.expose_body = get_prop_str(spec, "exposeBody", "true") != "false";
  s.bind_address = get_prop_str(spec, "bindAddress", "127.0.0.1");
  return s;
}

void responder_panel(const NodeContext& ctx, std::string_view level, std::string message) {
  emit_node_log(ctx.node, ctx.node.label, level, 0, std::move(message), "panel");
}

// Texts are keyed by column name, so of two columns with the same name the later one wins. The
// schema must have a column for every value.
std::map<std::string, std::string> responder_row_texts(const Row& row) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < row.values.size(); ++i) out[row.schema->columns[i]] = value_to_text(row.values[i]);
  return out;
}

}  // namespace

// The limit is tested before each wait, so one that has already passed returns at once. With a
// limit of 1200 ms and start just now, the tests fall at about 0, 500, 1000 and 1500 ms, and the
// last one returns.
void wait_webhook_responder(std::optional<std::uint64_t> limit_ms, const NodeContext& ctx,
                            ArmClock::time_point start) {
  for (;;) {
    if (limit_ms && elapsed_ms_since(start) >= *limit_ms) return;
    if (ctx.stop_signal.wait_for(std::chrono::milliseconds(500), ctx.cancel)) return;
  }
}

NodeOutcome run_webhook_responder(const NodeContext& ctx, std::optional<RowReceiver> input,
                                  std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("webhook_responder {}: {}", node_id, spec.error()));
  const ResponderSettings s = read_responder_settings(*spec);
  // Must come before the cast to 16 bits below, which would turn 65536 into 0.
  if (s.port > 65535) {
    return std::unexpected(publish_failure(
        ctx, fmt::format("webhook_responder {}: Invalid port: {} is not a TCP port", node_id, s.port)));
  }
  if (auto end = settings_read(ctx, *spec, "webhook_responder")) return *end;

  const auto start = ArmClock::now();
  responder_panel(ctx, "info", fmt::format("Webhook Responder [{}] \u2014 port {}{}", s.mode, s.port, s.path));
  WebhookResponderStartRequest request{node_id, static_cast<std::uint16_t>(s.port), s.path, s.methods, {}, s.expose_body,
                                       s.bind_address};
  auto port = webhook_responder_start(request);
  if (!port) return std::unexpected(publish_failure(ctx, fmt::format("webhook_responder {}: {}", node_id, port.error())));
  responder_panel(ctx, "info",
        fmt::format("Webhook Responder: active on port {}{} \u2014 try: http://localhost:{}{}", *port, s.path, *port,
                    s.path));

  std::uint64_t received = 0;
  std::uint64_t handled = 0;
  if (s.mode == "monitor") {
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : ctx.variables) values[name] = value_to_text(value);
    webhook_responder_set_headers(node_id, render_responder_headers(s.header_template, values));
    responder_panel(ctx, "info", "Webhook Responder [monitor]: headers set from lane variables");
  } else if (input) {
    // Receiving ends on a cancel or on a stop signal, while the send below heeds only the cancel,
    // so a row already taken can still go on after a stop signal.
    EitherStop stop(ctx.cancel, ctx.stop_signal.token());
    std::vector<Row> batch;
    for (;;) {
      std::optional<Row> row;
      if (s.listen_sec != 0) {
        // Counted from the node's start, not from the last row, so a steady flow of rows cannot
        // extend the listen time.
        const auto deadline = start + std::chrono::seconds(s.listen_sec);
        if (ArmClock::now() >= deadline) break;
        batch.clear();
        if (input->recv_many_until(batch, 1, deadline, stop.token()) == 0) {
          // No row came: leave if the input has ended or a stop was asked for, else go round again
          // and let the deadline test decide.
          if (input->at_end() || stop.token().stop_requested()) break;
          continue;
        }
        row = std::move(batch.front());
      } else {
        row = input->recv(stop.token());
        if (!row) break;
      }
      ++received;
      // Has to precede the send, which moves the row away. A row that is then not sent has still
      // set the headers and counts as received but not handled.
      webhook_responder_set_headers(node_id, render_responder_headers(s.header_template, responder_row_texts(*row)));
      if (output && output->send(std::move(*row), ctx.cancel) != SendStatus::Sent) break;
      ++handled;
    }
    input.reset();  // the upstream sees its receiver gone
  }

  // Time spent on rows counts towards the limit. With listenSec 0 there is no limit, and only a
  // stop ends the wait.
  wait_webhook_responder(s.listen_sec != 0 ? std::optional<std::uint64_t>(s.listen_sec * 1000) : std::nullopt, ctx,
                         start);
  webhook_responder_stop(node_id);
  responder_panel(ctx, "ok", fmt::format("Webhook Responder [{}]: finished \u2014 {} rows", s.mode, handled));
  NodeStats stats{received, handled, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
