// The join node: loads the right flow (or a lane dataset) whole, indexes it by
// exact key, then streams the left flow against it in one of the join types
// inner, left, right, full, semi, anti, cross and custom.
// One call per node run on the node's own thread; dataset rows are shared
// read-only and copied in.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/exec/node_context.hpp"
#include "engine/exec/ports.hpp"
#include "engine/exec/unread_fields.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

enum class JoinKind : std::uint8_t { Inner, Left, Right, Full, Semi, Anti, Cross, Custom };
// `duplicates`: "first", "last", "error"; any other text joins every match.
enum class JoinDuplicates : std::uint8_t { All, First, Last, Error };
// `nullKeys`: "include", "error"; any other text leaves null keys out.
enum class JoinNullKeys : std::uint8_t { Exclude, Include, Error };

struct JoinSettings {
  std::string join_type;
  JoinKind kind = JoinKind::Inner;
  std::vector<std::string> left_fields;   // key columns of the left rows, in part order
  std::vector<std::string> right_fields;  // key columns of the right rows, in part order
  std::string left_key;
  bool case_sensitive = true;
  std::string right_prefix;
  std::string duplicates;
  std::string null_keys;
  JoinDuplicates duplicates_rule = JoinDuplicates::All;  // `duplicates`, read once
  JoinNullKeys null_rule = JoinNullKeys::Exclude;       // `null_keys`, read once
  bool from_dataset = false;
  std::string dataset_name;
  std::optional<ExprNode> condition;
  UnreadFields unread_left, unread_right;  // the fields the condition reads of each side
};

// The join's settings as the node reads them, checked (join type, right source,
// custom condition); the failure is the node's message.
std::expected<JoinSettings, std::string> read_join_settings(const NodeSpec& spec, const std::string& node_id);

NodeOutcome run_join(const NodeContext& ctx, InputPorts inputs, OutputPorts outputs);

}  // namespace kx
