// Node event helpers: one call per run event a node reports, each building the
// event from the node's identity and the caller's figures and publishing it on
// the event bus (which masks secrets in every text), plus the retry settings that
// several node kinds share and a few small settings helpers.
//
// Thread safety: any node task may call these at any time; the progress throttle
// is one atomic per node, shared by the copies of that node's context.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/exec/run_event.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct NodeIdentity {
  std::string run_id;
  std::string lane_id;
  std::string node_id;
  std::string label;
  // Last progress time in milliseconds of the process clock; 0: none yet.
  std::shared_ptr<std::atomic<std::uint64_t>> last_progress = std::make_shared<std::atomic<std::uint64_t>>(0);
};

inline constexpr std::uint64_t kProgressIntervalMs = 250;

// Milliseconds since a process-wide monotonic origin fixed at first use.
std::uint64_t process_clock_ms();
// The throttle step: true (and `now_ms` stored, 1 for 0) when no progress was sent
// within the last 250 ms.
bool progress_due(std::atomic<std::uint64_t>& last, std::uint64_t now_ms);

void emit_node_started(const NodeIdentity& node);
void emit_node_progress(const NodeIdentity& node, std::uint64_t rows_in, std::uint64_t rows_out,
                        std::uint64_t rows_rejected, double rows_per_second);
void emit_node_completed(const NodeIdentity& node, NodeStats stats);
void emit_node_failed(const NodeIdentity& node, std::string error);
void emit_node_log(const NodeIdentity& node, std::string_view node_label, std::string_view level,
                   std::uint64_t row_num, std::string message, std::string_view target);
void emit_node_rule_stats(const NodeIdentity& node, std::vector<RuleStat> rules);
void emit_node_output_stats(const NodeIdentity& node, std::map<std::string, std::uint64_t> counts);
void emit_connection_opened(const NodeIdentity& node, std::string_view resource_id, std::string_view conn_type);
void emit_connection_closed(const NodeIdentity& node, std::string_view resource_id, std::uint32_t query_count,
                            std::uint64_t elapsed_ms);
void emit_connection_error(const NodeIdentity& node, std::string_view resource_id, std::string error);

// Appends {"rows_in":..,"rows_out":..,"rows_rejected":..,"elapsed_ms":..,"error":..}.
void write_node_stats_json(const NodeStats& stats, std::string& out);

// (label, action kind 0 reject / 1 warn / 2 error, violations) to rule records.
std::vector<RuleStat> rule_stats_records(const std::vector<std::tuple<std::string, int, std::uint64_t>>& counts);

struct RetryPolicy {
  std::uint32_t retry_count = 0;
  std::uint64_t retry_delay_sec = 5;
  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

// Only for onError "retry_catch" or "retry_handler"; counts are read from texts only.
std::optional<RetryPolicy> node_retry_policy(const Json& config, const Json& spec);

std::expected<void, std::string> dir_watcher_error_text(std::string_view node_id, std::string message);
std::string empty_object_text();

}  // namespace kx
