// Runs one analytics node through the engine's dispatcher: rows on its main input
// (or no input), lane datasets published beforehand, and the rows it sent.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/exec/lane_datasets.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"
#include "engine/rows/keyed_rows.hpp"
#include "engine/values/value_text.hpp"

namespace kx::test {

struct NodeRun {
  NodeOutcome outcome;
  std::vector<Row> rows;
  std::string run_id;
};

struct NodeRunSetup {
  NodeRunSetup(std::string type, Json props, Json config, std::optional<std::vector<Row>> input)
      : type(std::move(type)), props(props.is_null() ? Json::object() : std::move(props)), config(std::move(config)),
        input(std::move(input)) {}

  std::string type;
  Json props = Json::object();
  Json config;
  std::optional<std::vector<Row>> input;  // none: no input connected
  std::map<std::string, KeyedRows> datasets;
  Variables variables;
  std::shared_ptr<SettingsReading> probe;  // set: the node runs under the settings probe
};

inline NodeRun run_node(NodeRunSetup setup) {
  NodeContext ctx = node_context(setup.type, "n1", setup.props, setup.config);
  ctx.spec["config"] = setup.config;
  ctx.variables = setup.variables;
  ctx.settings_probe = setup.probe;
  // Room for every output row, counted before the datasets' rows are moved away.
  std::size_t room = 16;
  if (setup.input) room += setup.input->size() * 4;
  for (const auto& [name, rows] : setup.datasets) room += rows.rows.size() * 4;
  std::vector<std::string> names;
  for (const auto& [name, rows] : setup.datasets) names.push_back(name);
  ctx.datasets = dataset_registry_new(names);
  for (auto& [name, rows] : setup.datasets)
    dataset_publish(*ctx.datasets, name, std::make_shared<const KeyedRows>(std::move(rows)));
  const std::string run_id = ctx.node.run_id;

  auto [tx, rx] = row_channel(room);
  NodeCall call{std::move(ctx), setup.type, {}, {}, std::nullopt, std::nullopt};
  if (setup.input) call.inputs.emplace("input", ended_input(std::move(*setup.input)));
  call.outputs.emplace("output", std::move(tx));
  NodeRun run{node_dispatch(std::move(call)), {}, run_id};
  run.rows = drain_queued(rx);
  return run;
}

// "name=text" per column, joined with ",": the shape of a result row.
inline std::string row_texts(const Row& row) {
  std::string out;
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    if (i) out += ",";
    out += row.schema->columns[i] + "=" + value_to_text(row.values[i]);
  }
  return out;
}

inline std::vector<std::string> rows_texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(row_texts(r));
  return out;
}

inline const char* kind_name(const Value& v) {
  static const char* const names[] = {"Null", "Bool", "Int", "Float", "Decimal", "String", "Date", "DateTime", "Json"};
  return names[v.index()];
}

}  // namespace kx::test
