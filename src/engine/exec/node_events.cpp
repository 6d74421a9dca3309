/*
 * Turns what happens in a node into events on the event bus, and reads a node's retry settings.
 * The emit functions build an event from the node's identity and publish it at once; only progress
 * is throttled, through a time stamp reached from that identity. Started, completed and failed
 * events bypass the throttle.
 */
#include "engine/exec/node_events.hpp"

#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "engine/exec/advanced_settings.hpp"
#include "engine/exec/event_bus.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

template <class T>
std::optional<T> unsigned_text(const Json* advanced, const char* key) {
  // Every unusable value ends as no value, and the caller picks the default. Range depends on T:
  // "4294967296" is refused for 32 bits but read for 64.
  if (!advanced || !advanced->is_object()) return std::nullopt;
  auto it = advanced->find(key);
  if (it == advanced->end() || !it->is_string()) return std::nullopt;
  std::string_view s = it->get_ref<const std::string&>();
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Refuses signs, inner spaces and decimal points, so "+-3" and "1 000" give no value, while " +3
  // " has already become "3".
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  T v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::uint64_t process_clock_ms() {
  // Set by the first call, so times count from then and not from process start; that call returns
  // about 0.
  static const auto origin = std::chrono::steady_clock::now();
  auto d = std::chrono::steady_clock::now() - origin;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool progress_due(std::atomic<std::uint64_t>& last, std::uint64_t now_ms) {
  std::uint64_t prev = last.load();
  // Zero marks a node that has not reported yet, whose first call is always due. Adding to the
  // earlier time instead of subtracting it keeps a slightly older now_ms from wrapping: with 500
  // stored, 499 is refused.
  if (prev != 0 && now_ms < prev + kProgressIntervalMs) return false;
  // A report at time 0 is stored as 1, since 0 would make the next call look like the first.
  last.store(now_ms == 0 ? 1 : now_ms);
  return true;
}

void emit_node_started(const NodeIdentity& n) { event_bus_publish(NodeStarted{n.run_id, n.lane_id, n.node_id, n.label}); }

void emit_node_progress(const NodeIdentity& n, std::uint64_t rows_in, std::uint64_t rows_out,
                        std::uint64_t rows_rejected, double rows_per_second) {
  // A call that comes too early is dropped, not queued: its figures are not published later. The
  // identity must hold a valid last_progress, as it is dereferenced here.
  if (!progress_due(*n.last_progress, process_clock_ms())) return;
  event_bus_publish(NodeProgress{n.run_id, n.lane_id, n.node_id, rows_in, rows_out, rows_rejected, rows_per_second});
}

void emit_node_completed(const NodeIdentity& n, NodeStats stats) {
  event_bus_publish(NodeCompleted{n.run_id, n.lane_id, n.node_id, std::move(stats)});
}

void emit_node_failed(const NodeIdentity& n, std::string error) {
  event_bus_publish(NodeFailed{n.run_id, n.lane_id, n.node_id, std::move(error)});
}

// The label comes from the caller and not from the identity. The texts passed as views are copied
// into the event, so they need to live only for the call.
void emit_node_log(const NodeIdentity& n, std::string_view node_label, std::string_view level, std::uint64_t row_num,
                   std::string message, std::string_view target) {
  event_bus_publish(NodeLog{n.run_id, n.lane_id, n.node_id, std::string(node_label), std::string(level), row_num,
                            std::move(message), std::string(target)});
}

void emit_node_rule_stats(const NodeIdentity& n, std::vector<RuleStat> rules) {
  event_bus_publish(NodeRuleStats{n.run_id, n.lane_id, n.node_id, std::move(rules)});
}

void emit_node_output_stats(const NodeIdentity& n, std::map<std::string, std::uint64_t> counts) {
  event_bus_publish(NodeOutputStats{n.run_id, n.lane_id, n.node_id, std::move(counts)});
}

// The connection events carry the run and node ids but, unlike the node events above, no lane id.
void emit_connection_opened(const NodeIdentity& n, std::string_view resource_id, std::string_view conn_type) {
  event_bus_publish(ConnectionOpened{n.run_id, n.node_id, std::string(resource_id), std::string(conn_type)});
}

void emit_connection_closed(const NodeIdentity& n, std::string_view resource_id, std::uint32_t query_count,
                            std::uint64_t elapsed_ms) {
  event_bus_publish(ConnectionClosed{n.run_id, n.node_id, std::string(resource_id), query_count, elapsed_ms});
}

void emit_connection_error(const NodeIdentity& n, std::string_view resource_id, std::string error) {
  event_bus_publish(ConnectionError{n.run_id, n.node_id, std::string(resource_id), std::move(error)});
}

void write_node_stats_json(const NodeStats& stats, std::string& out) { node_stats_to_json(stats, out); }

std::vector<RuleStat> rule_stats_records(const std::vector<std::tuple<std::string, int, std::uint64_t>>& counts) {
  std::vector<RuleStat> out;
  out.reserve(counts.size());
  for (const auto& [label, kind, violations] : counts) {
    // Kind 0 is reject and 1 is warn; any other number, negative ones included, is reported as
    // error.
    const char* action = kind == 0 ? "reject" : kind == 1 ? "warn" : "error";
    out.push_back(RuleStat{label, action, violations});
  }
  return out;
}

std::optional<RetryPolicy> node_retry_policy(const Json& config, const Json& spec) {
  const Json* advanced = find_advanced(config, spec);
  if (!advanced || !advanced->is_object()) return std::nullopt;
  auto on_error = advanced->find("onError");
  if (on_error == advanced->end() || !on_error->is_string()) return std::nullopt;
  const auto& mode = on_error->get_ref<const std::string&>();
  // Any other mode means no policy at all, which differs from a policy with a count of 0.
  if (mode != "retry_catch" && mode != "retry_handler") return std::nullopt;
  RetryPolicy policy;
  // The two settings fall back separately: a retryCount of "3" with a retryDelaySec of "soon"
  // gives 3 retries and a delay of 5 seconds. JSON numbers are not read, so a retryCount of 3
  // without quotes counts as 0.
  policy.retry_count = unsigned_text<std::uint32_t>(advanced, "retryCount").value_or(0);
  policy.retry_delay_sec = unsigned_text<std::uint64_t>(advanced, "retryDelaySec").value_or(5);
  return policy;
}

// Always yields the error state, so a caller can return the result directly as its own failure.
std::expected<void, std::string> dir_watcher_error_text(std::string_view node_id, std::string message) {
  return std::unexpected(fmt::format("dir_watcher {}: {}", node_id, message));
}

std::string empty_object_text() { return "{}"; }

}  // namespace kx
