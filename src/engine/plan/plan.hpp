// Plan records: the plan JSON that the designer hands to the engine, read once
// by `parse_plan` into records that the run then owns. Reading checks the form
// only (not that ids are unique or that edges name existing nodes).
// `parse_plan` is pure and may run on any thread; a Plan is a plain value.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"
#include "engine/values/value.hpp"

namespace kx {

struct NodePlan {
  std::string node_id;
  std::string node_type;
  std::string label;
  Json config;  // as written; null accepted
  Json spec;    // the settings envelope; null when absent
};

struct EdgePlan {
  std::string edge_id;
  std::string source_node;
  std::string source_handle;
  std::string target_node;
  std::string target_handle;
  friend bool operator==(const EdgePlan&, const EdgePlan&) = default;
};

struct BridgePlan {
  std::string bridge_id;
  std::string source_lane;
  std::string source_node;
  std::string target_lane;
  std::string target_node;
  friend bool operator==(const BridgePlan&, const BridgePlan&) = default;
};

struct TransactionPlan {
  std::string id;
  std::string name;
  std::string mode;  // "xa": two-phase; any other text: native
  std::uint64_t timeout = 30;
  std::string on_error;
  friend bool operator==(const TransactionPlan&, const TransactionPlan&) = default;
};

struct DatasetPlan {
  std::string name;
  std::string node_id;
  friend bool operator==(const DatasetPlan&, const DatasetPlan&) = default;
};

enum class CounterReset : std::uint8_t { Run, Session };

struct CounterPlan {
  std::string name;
  std::int64_t step = 1;
  CounterReset reset = CounterReset::Run;
  friend bool operator==(const CounterPlan&, const CounterPlan&) = default;
};

struct LanePlan {
  std::string lane_id;
  std::string label;
  std::vector<NodePlan> nodes;
  std::vector<EdgePlan> edges;
  Variables variables;
  std::vector<TransactionPlan> transactions;
  std::vector<DatasetPlan> datasets;
  std::vector<CounterPlan> counters;
};

struct Plan {
  std::string run_id;
  std::vector<LanePlan> lanes;
  std::vector<BridgePlan> bridges;
};

// The plan, or the reading error followed by " at line {} column {}".
std::expected<Plan, std::string> parse_plan(std::string_view text);

// The reading of one lane variable's JSON value: a text that reads as a decimal
// becomes a Decimal, except a text with a leading zero before another digit or
// with "_" between digits, which stays a String.
Value lane_variable_from_json(const Json& value);

}  // namespace kx
