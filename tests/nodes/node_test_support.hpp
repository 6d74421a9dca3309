// Helpers of the node-kind tests: a node context with a run id of its own, channels
// filled with rows, and the run events published for that run.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "engine/exec/event_bus.hpp"
#include "engine/exec/exec_test_util.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/rows/row.hpp"
#include "engine/exec/run_test_events.hpp"

namespace kx::test {

// A context for node `node_id` of lane "lane-1" in a fresh run, with `props` as its
// panel settings and `config` as its plan configuration.
inline NodeContext node_context(std::string_view topic, std::string node_id, Json props = Json::object(),
                                Json config = Json()) {
  NodeContext ctx;
  ctx.node.run_id = unique_run_id(topic);
  ctx.node.lane_id = "lane-1";
  ctx.node.node_id = std::move(node_id);
  ctx.node.label = "Node label";
  ctx.spec = Json{{"props", std::move(props)}};
  ctx.config = std::move(config);
  ctx.lane_abort_state = lane_abort_new();
  return ctx;
}

inline Row text_row(std::initializer_list<std::pair<const char*, Value>> fields) {
  Row row = row_new();
  for (const auto& [name, value] : fields) row_set(row, name, value);
  return row;
}

// Rows {n: 1} ... {n: count}.
inline std::vector<Row> numbered_n_rows(int count) {
  std::vector<Row> rows;
  for (int i = 1; i <= count; ++i) rows.push_back(text_row({{"n", Value(std::int64_t{i})}}));
  return rows;
}

// A receiver holding `rows` whose senders are all gone (the flow has ended).
inline RowReceiver ended_input(std::vector<Row> rows) {
  auto [tx, rx] = row_channel(std::max<std::size_t>(rows.size(), 1));
  send_rows(tx, std::move(rows));
  return std::move(rx);
}

// The rows queued right now, without waiting for more.
inline std::vector<Row> drain_queued(RowReceiver& rx) {
  std::vector<Row> rows;
  while (auto row = rx.try_recv()) rows.push_back(std::move(*row));
  return rows;
}

template <class E>
std::vector<E> events_of(const std::string& run_id) {
  std::vector<E> out;
  for (EngineEvent& event : run_events(run_id)) {
    if (auto* e = std::get_if<E>(&event)) out.push_back(std::move(*e));
  }
  return out;
}

inline std::vector<std::string> event_names(const std::string& run_id) {
  std::vector<std::string> names;
  for (const EngineEvent& event : run_events(run_id)) names.emplace_back(event_type_name(event));
  return names;
}

inline std::vector<std::string> log_messages(const std::string& run_id) {
  std::vector<std::string> out;
  for (const NodeLog& log : events_of<NodeLog>(run_id)) out.push_back(log.message);
  return out;
}

}  // namespace kx::test
