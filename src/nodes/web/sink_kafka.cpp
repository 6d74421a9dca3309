#include "nodes/web/sink_kafka.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <chrono>
#include <cstdint>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "connect/kafka/kafka_rest.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/rows/row_json.hpp"
#include "engine/text/base64.hpp"
#include "engine/values/value_text.hpp"
#include "engine/exec/preview_writes.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/record_preview_writes.hpp"
#include "signing/studio_identity.hpp"

namespace kx {
namespace {

constexpr std::chrono::seconds kKafkaSinkRequestLimit{30};

std::string kafka_base64(std::string_view text) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct KafkaPublished {
  std::uint64_t accepted = 0;
  std::uint64_t refused = 0;
  std::string first_error;
};

// Entries of the proxy's "offsets" list: accepted, or refused when they carry an
// error code; without such a list the whole batch counts as accepted.
void count_kafka_offsets(const Json& answer, std::size_t batch, KafkaPublished& published) {
  const auto offsets = answer.is_object() ? answer.find("offsets") : answer.end();
  if (!answer.is_object() || offsets == answer.end() || !offsets->is_array()) {
    published.accepted += batch;
    return;
  }
  for (const Json& entry : *offsets) {
    const auto code = entry.is_object() ? entry.find("error_code") : entry.end();
    if (!entry.is_object() || code == entry.end() || code->is_null()) {
      ++published.accepted;
      continue;
    }
    ++published.refused;
    if (published.first_error.empty()) {
      const auto error = entry.find("error");
      published.first_error = error != entry.end() && error->is_string() ? error->get<std::string>() : json_dump(*code);
    }
  }
}

}  // namespace

Json kafka_records(const std::vector<Row>& rows, std::string_view key_type, std::string_view key_field, bool binary) {
  Json records = Json::array();
  for (const Row& row : rows) {
    Json key;  // null
    if (key_type == "field" && !key_field.empty()) {
      if (const Value* value = row_get(row, key_field)) key = value_to_text(*value);
    } else if (key_type == "uuid") {
      key = new_uuid_v4();
    }
    Json value = row_to_json_in_order(row);
    Json record = Json::object();
    if (binary) {
      record["key"] = key.is_null() ? Json() : Json(kafka_base64(key.get<std::string>()));
      record["value"] = kafka_base64(json_dump(value));
    } else {
      record["key"] = std::move(key);
      record["value"] = std::move(value);
    }
    records.push_back(std::move(record));
  }
  return records;
}

NodeOutcome run_sink_kafka(const NodeContext& ctx, std::optional<RowReceiver> input,
                           std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("sink_kafka {}: {}", node_id, spec.error()));
  const std::string topic = get_prop_str(*spec, "topic", "pipeline-output");
  const bool json = get_prop_str(*spec, "valueFormat", "json") == "json";
  const std::string proxy = get_prop_str(*spec, "restProxyUrl", "");
  const std::string key_field = get_prop_str(*spec, "key_field", "id");
  const std::string key_type = get_prop_str(*spec, "keyType", "field");
  if (proxy.empty()) {
    return std::unexpected(publish_failure(ctx, fmt::format("sink_kafka {}: {}", node_id, kKafkaWithoutProxy)));
  }
  if (auto end = settings_read(ctx, *spec, "sink_kafka")) return *end;
  if (ctx.preview_writes) {
    ctx.preview_writes->target(fmt::format("Kafka REST proxy {}, topic {}", proxy, topic));
    return record_preview_writes(ctx, std::move(input), [&](const Row& row) -> std::optional<Row> {
      const Json record = kafka_records({row}, key_type, key_field, !json).at(0);
      const Json& value = record.at("value");
      Row write = preview_write_row({{"topic", topic}});
      row_insert(write, "key", record.at("key").is_string() ? Value(record.at("key").get<std::string>()) : Value());
      row_insert(write, "value", Value(value.is_string() ? value.get<std::string>() : json_dump(value)));
      return write;
    });
  }

  const EitherStop stop(ctx.cancel, ctx.stop_signal.abandon_token());
  std::vector<Row> rows;
  if (input) {
    while (auto row = input->recv(stop.token())) rows.push_back(std::move(*row));
  }
  const auto start = ArmClock::now();
  auto panel = [&](std::string_view level, std::string text) {
    emit_node_log(ctx.node, ctx.node.label, level, 0, std::move(text), "panel");
  };
  if (rows.empty()) {
    panel("warn", "Kafka Sink: no input row");
    NodeStats stats{};
    emit_node_completed(ctx.node, stats);
    return stats;
  }
  panel("info", fmt::format("Kafka Sink REST \u2014 {} | topic: {} | {} record", proxy, topic, rows.size()));
  auto client = HttpClient::create(HttpClientOptions{kKafkaSinkRequestLimit, {}});
  if (!client) return std::unexpected(fmt::format("sink_kafka {}: client HTTP \u2014 {}", node_id, client.error()));

  const Json records = kafka_records(rows, key_type, key_field, !json);
  KafkaPublished published;
  for (std::size_t at = 0; at < records.size(); at += kKafkaBatchSize) {
    if (stop.token().stop_requested()) break;
    const std::size_t end = std::min(records.size(), at + kKafkaBatchSize);
    const Json batch(records.begin() + static_cast<std::ptrdiff_t>(at),
                     records.begin() + static_cast<std::ptrdiff_t>(end));
    auto answer = kafka_produce(*client, proxy, topic, json, batch, stop.token());
    if (!answer) return std::unexpected(publish_failure(ctx, std::move(answer.error())));
    count_kafka_offsets(*answer, end - at, published);
  }
  if (published.refused != 0) {
    return std::unexpected(publish_failure(
        ctx, fmt::format("Kafka REST Sink: {} records refused by the proxy ({} published): {}", published.refused,
                         published.accepted, published.first_error)));
  }
  panel("info", fmt::format("Kafka Sink REST: {} records published", published.accepted));
  std::uint64_t rows_out = 0;
  if (output) {
    Row summary = row_new();
    row_set(summary, "_kafka_published", Value(static_cast<std::int64_t>(published.accepted)));
    row_set(summary, "topic", Value(topic));
    row_set(summary, "completed_at", Value(utc_rfc3339(std::chrono::system_clock::now())));
    if (output->send(std::move(summary), stop.token()) == SendStatus::Sent) rows_out = 1;
  }
  NodeStats stats{rows.size(), rows_out, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
