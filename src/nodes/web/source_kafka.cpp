/*
 * Runs one create, subscribe, fetch, send, commit and delete cycle against a Kafka REST proxy and
 * turns the records into rows. run_source_kafka reads settings and input, creates the consumer and
 * hands consume_batch two tokens: the joined stop, which ends waiting, and the run's cancel alone,
 * which governs sends and commits. Offsets are committed twice, first to hold the group at the
 * start of the batch, then, after the output is closed and the sinks have committed, to move it
 * past the rows sent.
 */
#include "nodes/web/source_kafka.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "connect/kafka/kafka_rest.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/exec/node_texts.hpp"
#include "engine/exec/diagnostics.hpp"
#include "engine/exec/stop_signal.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/split_trimmed_list.hpp"
#include "engine/values/value_json.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/collect_input_rows.hpp"
#include "nodes/consume_after_commit.hpp"

namespace kx {
namespace {

constexpr std::chrono::milliseconds kKafkaAfterSubscribe{500};
// Added to the poll timeout for the HTTP limit, so that the client outlasts a proxy that holds the
// fetch for the whole poll time: 5000 + 15000 gives 20000 ms.
constexpr std::uint64_t kKafkaRequestMarginMs = 15000;

// The result points into `record` and is valid only as long as that is; null stands for a missing
// member and for a record that is no object.
const Json* record_member(const Json& record, const char* name) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(name);
  return it == record.end() ? nullptr : &*it;
}

std::optional<std::int64_t> record_int(const Json& record, const char* name) {
  const Json* v = record_member(record, name);
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  // A number above INT64_MAX would come out negative from the conversion below, so it counts as
  // absent.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return v->get<std::int64_t>();
}

std::string record_text(const Json& record, const char* name) {
  const Json* v = record_member(record, name);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// A missing member becomes Null, so the row gets the field all the same.
Value record_value(const Json& record, const char* name) {
  const Json* v = record_member(record, name);
  return v == nullptr ? Value(Null{}) : json_to_value(*v);
}

// Milliseconds since 1970 as RFC 3339 UTC text, for instants between the years 1 and 9999.
std::optional<std::string> kafka_timestamp_text(std::int64_t ms) {
  constexpr std::int64_t kFirst = -62135596800000;  // 0001-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253402300799999;   // 9999-12-31T23:59:59.999Z
  // Both ends are included, and negative values are instants before 1970.
  if (ms < kFirst || ms > kLast) return std::nullopt;
  return utc_rfc3339(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

// `topics_text` keeps the setting as written for the log line; `topics` is the list split from it.
struct KafkaSourceSettings {
  std::string topics_text;
  std::vector<std::string> topics;
  std::string group;
  std::string proxy;
  std::uint64_t max_messages = 100;
  std::uint64_t poll_timeout_ms = 5000;
  bool json = true;
  bool earliest = false;
  bool include_metadata = false;
};

KafkaSourceSettings read_kafka_source_settings(const NodeSpec& spec) {
  KafkaSourceSettings s;
  s.topics_text = get_prop_str(spec, "topics", "");
  s.topics = split_trimmed_list(s.topics_text);
  s.group = get_prop_str(spec, "groupId", "kestrel-consumer");
  s.proxy = get_prop_str(spec, "restProxyUrl", "");
  s.max_messages = get_prop_u64(spec, "maxMessages", 100);
  s.poll_timeout_ms = get_prop_u64(spec, "pollTimeout", 5000);
  // Any format but "json" turns this off, and likewise any offset mode but "earliest" means
  // latest.
  s.json = get_prop_str(spec, "valueFormat", "json") == "json";
  s.earliest = get_prop_str(spec, "offsetMode", "latest") == "earliest";
  s.include_metadata = get_prop_str(spec, "includeMetadata", "false") == "true";
  return s;
}

using PartitionOffsets = std::map<std::pair<std::string, std::int64_t>, std::int64_t>;  // (topic, partition) -> offset

// Where the record lies, when it says so in full.
std::optional<std::pair<std::pair<std::string, std::int64_t>, std::int64_t>> record_place(const Json& record) {
  auto partition = record_int(record, "partition");
  auto offset = record_int(record, "offset");
  const Json* topic = record_member(record, "topic");
  // All three or nothing: a record without a usable topic, partition or offset is still sent as a
  // row but takes no part in either commit.
  if (!partition || !offset || topic == nullptr || !topic->is_string()) return std::nullopt;
  return std::pair(std::pair(topic->get<std::string>(), *partition), *offset);
}

// The offset posted names the last record consumed. For a batch that begins at 40, a shift of -1
// posts 39 and the group goes on at 40; with shift 0, a last sent record 44 makes it go on at 45.
Json offsets_json(const PartitionOffsets& offsets, std::int64_t shift) {
  Json out = Json::array();
  for (const auto& [where, offset] : offsets) {
    out.push_back(Json{{"topic", where.first}, {"partition", where.second}, {"offset", offset + shift}});
  }
  return out;
}

// Subscribe, fetch, send, and commit the offsets once `safe` says every sink behind
// the node committed the rows: the rows sent, or the failing step's text. `stop` ends
// the wait for records (nothing is taken then); what was fetched is sent and committed
// under `finish` only. `safe` is called after the last send.
std::expected<std::uint64_t, std::string> consume_batch(const KafkaSourceSettings& s, HttpClient& client, const std::string& base_uri,
                                                  const RowSender& output, std::stop_token stop,
                                                  const std::function<bool()>& safe, std::stop_token finish) {
  if (auto subscribed = kafka_subscribe(client, base_uri, s.topics, stop); !subscribed) {
    // A request cut off by the stop is a normal end with nothing taken, not a failure; the fetch
    // below is treated the same way.
    if (stop.stop_requested()) return 0;
    return std::unexpected(std::move(subscribed.error()));
  }
  // Waits on a fresh StopSignal, so only the time or `stop` ends this pause.
  StopSignal().wait_for(kKafkaAfterSubscribe, stop);
  auto records = kafka_fetch_records(client, base_uri, s.poll_timeout_ms, s.json, stop);
  if (!records) {
    if (stop.stop_requested()) return 0;
    return std::unexpected(std::move(records.error()));
  }
  // The group's place is committed before the rows go out, so that its next consumer
  // reads this batch again if it is not committed, also when the group had no offset
  // yet ("latest" would start it past the batch).
  if (records->empty()) {
    // An empty batch names no offsets, so the consumer's current positions are committed instead.
    if (auto pinned = kafka_commit_positions(client, base_uri, finish); !pinned) return std::unexpected(std::move(pinned.error()));
    return 0;
  }
  // Per partition, the lowest offset fetched and the highest offset sent. With 40, 41 and 42
  // fetched and maxMessages 2, these hold 40 and 41, and record 42 is left for the next consumer.
  PartitionOffsets first_fetched, last_sent;
  for (const Json& record : *records) {
    if (auto place = record_place(record)) {
      auto [at, fresh] = first_fetched.try_emplace(place->first, place->second);
      if (!fresh) at->second = std::min(at->second, place->second);
    }
  }
  if (!first_fetched.empty()) {
    // Has to come before the first send: if it fails, no row has gone out yet and the node can
    // fail without leaving duplicates behind.
    if (auto pinned = kafka_commit_offsets(client, base_uri, offsets_json(first_fetched, -1), finish); !pinned) {
      return std::unexpected(std::move(pinned.error()));
    }
  }
  std::uint64_t sent = 0;
  for (const Json& record : *records) {
    // Tested before the send, so a limit of 0 sends nothing and leaves the whole batch to the
    // group.
    if (sent >= s.max_messages) break;
    // Uses `finish`, so a stop that comes after the fetch does not cut the batch short. A row the
    // output refused is neither counted nor committed.
    if (output.send(kafka_record_row(record, s.include_metadata), finish) != SendStatus::Sent) break;
    ++sent;
    if (auto place = record_place(record)) {
      auto [at, fresh] = last_sent.try_emplace(place->first, place->second);
      if (!fresh) at->second = std::max(at->second, place->second);
    }
  }
  // The caller's `safe` empties the very sender `output` refers to, so no row may be sent after
  // this call.
  if (!safe()) {
    if (!last_sent.empty())
      diag_line(fmt::format("[source_kafka] {} records not committed: the group reads them again\n", sent));
    // Not an error: the rows did go out, and the first commit still holds the group in front of
    // them.
    return sent;
  }
  if (last_sent.empty()) return sent;
  if (auto committed = kafka_commit_offsets(client, base_uri, offsets_json(last_sent, 0), finish); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return sent;
}

}  // namespace

// A missing partition or offset shows as 0 in the row and a missing topic as empty text, whereas
// record_place turns such a record down.
Row kafka_record_row(const Json& record, bool include_metadata) {
  Row row = row_new();
  const std::string topic = record_text(record, "topic");
  const std::int64_t partition = record_int(record, "partition").value_or(0);
  const std::int64_t offset = record_int(record, "offset").value_or(0);
  row_set(row, "payload", record_value(record, "value"));
  row_set(row, "topic", Value(topic));
  row_set(row, "partition", Value(partition));
  row_set(row, "offset", Value(offset));
  if (include_metadata) {
    row_set(row, "_kafka_topic", Value(topic));
    row_set(row, "_kafka_partition", Value(partition));
    row_set(row, "_kafka_offset", Value(offset));
    row_set(row, "_kafka_key", record_value(record, "key"));
    // Without a timestamp in the supported range the field is left out, not set to Null.
    if (auto ms = record_int(record, "timestamp")) {
      if (auto text = kafka_timestamp_text(*ms)) row_set(row, "_kafka_timestamp", Value(std::move(*text)));
    }
  }
  // An object value appears twice, whole under payload and spread into fields: {"id": 7} gives
  // payload and also id. The members are set last, after the fixed fields.
  if (const Json* value = record_member(record, "value"); value != nullptr && value->is_object()) {
    for (const auto& [name, member_value] : value->items()) row_set(row, name, json_to_value(member_value));
  }
  return row;
}

NodeOutcome run_source_kafka(const NodeContext& ctx, std::optional<RowReceiver> input,
                             std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("source_kafka {}: {}", node_id, spec.error()));
  const KafkaSourceSettings s = read_kafka_source_settings(*spec);
  if (s.proxy.empty()) {
    return std::unexpected(publish_failure(ctx, fmt::format("source_kafka {}: {}", node_id, kKafkaWithoutProxy)));
  }
  if (s.topics.empty()) {
    return std::unexpected(publish_failure(ctx, fmt::format("source_kafka {}: no topic configured", node_id)));
  }
  // An outcome returned here ends the node before any input is read or any request is made.
  if (auto end = settings_read(ctx, *spec, "source_kafka")) return *end;
  const EitherStop stop(ctx.cancel, ctx.stop_signal.token());
  auto parameter = collect_input_rows(node_id, "source_kafka", std::move(input), stop.token());
  if (!parameter) return std::unexpected(std::move(parameter.error()));
  // No consumer is created before the input has been collected, and none at all without an output.
  if (!output) return NodeStats{};

  const auto start = ArmClock::now();
  emit_node_log(ctx.node, ctx.node.label, "info",
                0, fmt::format("Kafka Source REST \u2014 {} | topics: {} | group: {}", s.proxy, s.topics_text, s.group),
                "panel");
  // The poll timeout is capped at 2^50 ms before the margin is added, so a huge setting cannot
  // overflow the sum.
  auto client = HttpClient::create(
      HttpClientOptions{http_time_limit_ms(std::min<std::uint64_t>(s.poll_timeout_ms, 1ULL << 50) + kKafkaRequestMarginMs), {}});
  if (!client) return std::unexpected(source_kafka_http_error(node_id, client.error()));

  // The wall clock in milliseconds gives runs started at different moments different instance
  // names within the group.
  const std::string instance = fmt::format(
      "kestrel_{}",
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  auto base_uri =
      kafka_create_consumer(*client, s.proxy, KafkaConsumerRequest{s.group, instance, s.earliest, s.json}, stop.token());
  // A stop before the consumer is there ends the node with nothing taken.
  const bool stopped_first = !base_uri && stop.token().stop_requested() && !ctx.cancel.stop_requested();
  // Under ctx.cancel a failed creation is still reported as a failure; only a stop without cancel
  // passes as a quiet end.
  if (!base_uri && !stopped_first) return std::unexpected(publish_failure(ctx, std::move(base_uri.error())));
  // The sender moves into a local and `output` is emptied, so that `rows` is the one handle `safe`
  // has to give up.
  RowSender rows = std::move(*output);
  output.reset();
  // The offsets go to the group only once every sink behind the node committed the rows.
  const auto safe = [&] {
    // The order matters: this node's end of the channel is given up before the wait for the sinks
    // that depend on it.
    rows = RowSender();
    return downstream_committed(ctx);
  };
  // Stays 0 when a stop came before the consumer existed; the node then completes normally with no
  // records.
  std::expected<std::uint64_t, std::string> outcome = 0;
  if (base_uri) {
    outcome = consume_batch(s, *client, *base_uri, rows, stop.token(), safe, ctx.cancel);
    // The outcome is looked at only after this call, so a failed batch gets its consumer deleted
    // too.
    kafka_delete_consumer(*client, *base_uri);
  }
  if (!outcome) return std::unexpected(publish_failure(ctx, fmt::format("Kafka Source REST: {}", outcome.error())));
  emit_node_log(ctx.node, ctx.node.label, "info", 0, fmt::format("Kafka Source REST: {} records read", *outcome),
                "panel");
  NodeStats stats{0, *outcome, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
