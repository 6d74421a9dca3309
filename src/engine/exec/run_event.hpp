// Run events: everything the engine reports about a run, as one tagged union
// (`EngineEvent`) of twenty payload records, and their one JSON form, shared by the
// event bus, the run log and the console runner. An event owns all it holds, so
// copies are independent. Plain values; the functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/json/json.hpp"

namespace kx {

struct NodeStats {
  std::uint64_t rows_in = 0;
  std::uint64_t rows_out = 0;
  std::uint64_t rows_rejected = 0;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> error;
  friend bool operator==(const NodeStats&, const NodeStats&) = default;
};

struct RunStats {
  std::string run_id;
  std::map<std::string, NodeStats> node_stats;
  std::uint64_t total_ms = 0;
  std::uint32_t lanes_ok = 0;
  std::uint32_t lanes_failed = 0;
};

struct RuleStat {
  std::string rule;
  std::string action;
  std::uint64_t violations = 0;
  friend bool operator==(const RuleStat&, const RuleStat&) = default;
};

enum class ProcessRole : std::uint8_t { Main, WebKitWeb, WebKitNetwork, WebKitGpu, WebViewBrowser, Other };

std::string_view process_role_name(ProcessRole role);

struct ProcessMemoryInfo {
  std::uint32_t pid = 0;
  std::string name;
  ProcessRole role = ProcessRole::Other;
  std::uint64_t rss = 0;
  std::uint64_t pss = 0;
  std::uint64_t private_bytes = 0;  // written as "private"
  std::uint64_t shared = 0;
};

struct AppMemoryInfo {
  std::vector<ProcessMemoryInfo> processes;
  std::uint64_t total_rss = 0;
  std::uint64_t total_pss = 0;
  std::uint64_t main_rss = 0;
  std::uint64_t webkit_rss = 0;
  std::uint64_t total_private = 0;
  std::uint64_t total_shared = 0;
  std::uint64_t total_ram = 0;
  std::uint64_t used_ram = 0;
  std::uint64_t timestamp = 0;
  bool pss_available = false;
};

struct RunStarted {
  std::string run_id;
  std::uint32_t lane_count = 0;
  std::uint64_t started_at = 0;
};
struct RunCompleted {
  std::string run_id;
  RunStats stats;
  std::uint64_t elapsed_ms = 0;
};
struct RunFailed {
  std::string run_id;
  std::string error;
  std::uint64_t elapsed_ms = 0;
};
struct NodeStarted {
  std::string run_id, lane_id, node_id, label;
};
struct NodeProgress {
  std::string run_id, lane_id, node_id;
  std::uint64_t rows_in = 0, rows_out = 0, rows_rejected = 0;
  double throughput_rps = 0.0;
};
struct NodeCompleted {
  std::string run_id, lane_id, node_id;
  NodeStats stats;
};
struct NodeLog {
  std::string run_id, lane_id, node_id, node_label, level;
  std::uint64_t row_num = 0;
  std::string message, target;
};
struct NodeRuleStats {
  std::string run_id, lane_id, node_id;
  std::vector<RuleStat> rules;
};
struct NodeOutputStats {
  std::string run_id, lane_id, node_id;
  std::map<std::string, std::uint64_t> counts;
};
struct NodeFailed {
  std::string run_id, lane_id, node_id, error;
};
struct NodeInterrupted {
  std::string run_id, lane_id, node_id, reason;
};
struct LaneSessionStarted {
  std::string run_id, lane_id, node_id;
  std::uint32_t session = 0, group_size = 0;
};
struct EdgeFlow {
  std::string run_id, edge_id;
  std::uint64_t delta = 0;
};
struct RowSample {
  std::string run_id, node_id, edge_id;
  std::vector<Json> rows;
};
struct BridgeStarted {
  std::string run_id, bridge_id, from_lane, to_lane;
};
struct BridgeCompleted {
  std::string run_id, bridge_id;
  std::uint64_t rows_transfer = 0;
};
struct MemorySample {
  std::optional<std::string> run_id;
  std::uint64_t rss = 0;
  std::uint64_t timestamp = 0;
  std::optional<AppMemoryInfo> detail;
};
struct ConnectionOpened {
  std::string run_id, node_id, resource_id, conn_type;
};
struct ConnectionClosed {
  std::string run_id, node_id, resource_id;
  std::uint32_t query_count = 0;
  std::uint64_t elapsed_ms = 0;
};
struct ConnectionError {
  std::string run_id, node_id, resource_id, error;
};

// The order of the alternatives is the declared order of the variants.
using EngineEvent =
    std::variant<RunStarted, RunCompleted, RunFailed, NodeStarted, NodeProgress, NodeCompleted, NodeLog,
                 NodeRuleStats, NodeOutputStats, NodeFailed, NodeInterrupted, LaneSessionStarted, EdgeFlow,
                 RowSample, BridgeStarted, BridgeCompleted, MemorySample, ConnectionOpened, ConnectionClosed,
                 ConnectionError>;

// The variant's name as written in the "type" member ("NodeProgress").
std::string_view event_type_name(const EngineEvent& event);

// The run the event belongs to; none for a memory sample outside any run.
std::optional<std::string_view> event_run_id(const EngineEvent& event);

// Appends the compact {"type":...,"payload":{...}} form of the event.
void event_to_json(const EngineEvent& event, std::string& out);
std::string event_to_json(const EngineEvent& event);

// The compact JSON form of a memory report on its own.
void app_memory_info_to_json(const AppMemoryInfo& info, std::string& out);
// The compact JSON object of one node's statistics.
void node_stats_to_json(const NodeStats& stats, std::string& out);

// Passes every free text of the event (labels, messages, errors, reasons, levels,
// targets, connection kinds, sample rows' strings) through `mask`; the ids are kept.
void mask_event_texts(EngineEvent& event, const std::function<std::string(std::string_view)>& mask);

// Milliseconds since the UNIX epoch; 0 when the clock reads before 1970.
std::uint64_t unix_millis_now();

}  // namespace kx
