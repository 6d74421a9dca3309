// Helpers for calling row-processing node bodies directly: a hand-filled node
// context, input channels filled from a list, output channels drained into lists,
// and the node's run events rendered as short texts.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/event_bus.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"
#include "engine/json/json.hpp"
#include "engine/values/value_text.hpp"
#include "engine/exec/run_test_events.hpp"

namespace kx::test {

inline NodeContext spec_node_context(const std::string& node_id, Json spec, Variables variables = {}) {
  NodeContext ctx;
  ctx.node.run_id = "run-" + node_id;
  ctx.node.lane_id = "lane-1";
  ctx.node.node_id = node_id;
  ctx.node.label = "Node " + node_id;
  ctx.config = spec.is_object() && spec.contains("config") ? spec["config"] : Json();
  ctx.spec = std::move(spec);
  ctx.variables = std::move(variables);
  return ctx;
}

// A receiver that yields `rows` and then ends.
inline RowReceiver input_of(std::vector<Row> rows) {
  auto [tx, rx] = row_channel(rows.size() + 1);
  send_rows(tx, std::move(rows));
  return std::move(rx);
}

// Every row a receiver holds once its senders are gone.
inline std::vector<Row> drain(RowReceiver& rx) {
  std::vector<Row> out;
  while (auto row = rx.recv()) out.push_back(std::move(*row));
  return out;
}

inline const char* value_kind_name(const Value& v) {
  static const char* const names[] = {"Null", "Bool", "Int", "Float", "Decimal", "String", "Date", "DateTime", "Json"};
  return names[v.index()];
}

// "name=Kind:text" per column, in column order.
inline std::string render_row(const Row& row) {
  std::string out;
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    if (i) out += ",";
    out += fmt::format("{}={}:{}", row.schema->columns[i], value_kind_name(row.values[i]),
                       value_to_text(row.values[i]));
  }
  return out;
}

inline std::vector<std::string> render_rows(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(render_row(r));
  return out;
}

// The node events published after `cursor` for `node_id`, as short texts:
// "log|level|row|target|text", "rules|rule:action:n,...", "completed|in|out|rejected",
// "progress|in|out", "failed|error".
inline std::vector<std::string> node_events_since(std::uint64_t cursor, const std::string& node_id) {
  std::vector<std::string> out;
  for (const BusRecord& rec : event_bus_read(cursor).events) {
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, NodeLog>) {
            if (e.node_id == node_id)
              out.push_back(fmt::format("log|{}|{}|{}|{}", e.level, e.row_num, e.target, e.message));
          } else if constexpr (std::is_same_v<E, NodeRuleStats>) {
            if (e.node_id != node_id) return;
            std::string rules;
            for (const RuleStat& r : e.rules)
              rules += fmt::format("{}{}:{}:{}", rules.empty() ? "" : ",", r.rule, r.action, r.violations);
            out.push_back("rules|" + rules);
          } else if constexpr (std::is_same_v<E, NodeCompleted>) {
            if (e.node_id == node_id)
              out.push_back(fmt::format("completed|{}|{}|{}", e.stats.rows_in, e.stats.rows_out, e.stats.rows_rejected));
          } else if constexpr (std::is_same_v<E, NodeProgress>) {
            if (e.node_id == node_id) out.push_back(fmt::format("progress|{}|{}", e.rows_in, e.rows_out));
          } else if constexpr (std::is_same_v<E, NodeFailed>) {
            if (e.node_id == node_id) out.push_back("failed|" + e.error);
          }
        },
        rec.event);
  }
  return out;
}

}  // namespace kx::test
