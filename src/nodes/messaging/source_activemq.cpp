#include "nodes/messaging/source_activemq.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <fmt/format.h>

#include "connect/stomp/broker_connection.hpp"
#include "connect/stomp/stomp_receive.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/text/utf8.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/messaging/message_payload.hpp"
#include "nodes/collect_input_rows.hpp"
#include "nodes/consume_after_commit.hpp"

namespace kx {
namespace {

// "+" and decimal digits that fit in 32 bits; anything else gives none.
std::optional<std::uint32_t> amq_source_prefetch(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

Row amq_source_row(StompMessage& m, bool as_json) {
  Row row = row_new();
  row_set(row, "destination", Value(std::move(m.destination)));
  row_set(row, "payload", message_payload_value(m.payload, as_json));
  Json headers = Json::object();
  for (auto& [name, value] : m.headers) headers[name] = utf8_lossy(value);
  row_set(row, "headers", Value(std::move(headers)));
  row_set(row, "message_id", Value(std::move(m.message_id)));
  row_set(row, "received_at", Value(std::move(m.received_at)));
  return row;
}

}  // namespace

NodeOutcome run_source_activemq(const NodeContext& ctx, std::optional<RowReceiver> input,
                                std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("source_activemq {}: {}", node_id, spec.error()));
  StompSubscribeRequest request;
  request.destination = get_prop_str(*spec, "destination", "pipeline.input");
  request.dest_type = get_prop_str(*spec, "destType", "queue");
  request.ack_mode = get_prop_str(*spec, "ackMode", "auto");
  if (std::string selector = get_prop_str(*spec, "selector", ""); !selector.empty()) request.selector = selector;
  request.timeout_ms = get_prop_u64(*spec, "receiveTimeout", 5000);
  request.max_messages = get_prop_u64(*spec, "maxMessages", 1000);
  const bool as_json = get_prop_str(*spec, "payloadFormat", "json") == "json";
  request.prefetch = amq_source_prefetch(get_prop_str(*spec, "prefetch", ""));
  if (get_prop_str(*spec, "durable", "false") == "true") request.durable_name = fmt::format("kestrel-{}", node_id);
  const std::string protocol = get_prop_str(*spec, "protocol", "stomp");
  request.connection = broker_connection(*spec);
  if (protocol != "stomp") {
    return std::unexpected(publish_failure(
        ctx, fmt::format("ActiveMQ Consumer: protocol '{}' is not supported \u2014 use STOMP (port 61613)", protocol)));
  }
  if (auto end = settings_read(ctx, *spec, "source_activemq")) return *end;
  if (auto param = collect_input_rows(node_id, "source_activemq", std::move(input), ctx.cancel); !param) {
    return std::unexpected(std::move(param.error()));
  }
  if (!output) return NodeStats{};

  const auto start = ArmClock::now();
  emit_node_log(ctx.node, ctx.node.label, "info", 0,
                fmt::format("ActiveMQ Consumer \u2014 {}:{} | {}: {}", request.connection.host,
                            request.connection.port, request.dest_type, request.destination),
                "panel");
  EitherStop stop(ctx.cancel, ctx.stop_signal.token());
  // The rows go on while the connection stays open; the messages are acknowledged
  // only once every sink behind the node has committed them.
  std::uint64_t sent = 0;
  bool all_sent = true;
  const StompDeliver deliver = [&](std::vector<StompMessage>& messages) {
    emit_node_log(ctx.node, ctx.node.label, "info", 0,
                  fmt::format("ActiveMQ Consumer: received {} messages", messages.size()), "panel");
    for (StompMessage& m : messages) {
      if (output->send(amq_source_row(m, as_json), ctx.cancel) != SendStatus::Sent) {
        all_sent = false;
        break;
      }
      ++sent;
    }
    output.reset();
    return all_sent && downstream_committed(ctx);
  };
  auto received = stomp_receive(request, stop.token(), deliver, ctx.cancel);
  if (!received) {
    return std::unexpected(publish_failure(ctx, fmt::format("ActiveMQ Consumer: {}", received.error())));
  }
  if (!received->acknowledged && sent > 0) {
    emit_node_log(ctx.node, ctx.node.label, "warn", 0,
                  "ActiveMQ Consumer: the messages were not acknowledged; the broker hands them out again", "panel");
  }
  NodeStats stats{0, sent, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
