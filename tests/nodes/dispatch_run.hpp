// Runs one node through the engine's dispatcher with a connection resource, an
// optional ended input and an output drained after the node ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"

namespace kx::test {

struct DispatchRun {
  NodeOutcome outcome;
  std::vector<Row> rows;
  std::string run_id;
};

inline DispatchRun dispatch_node(const std::string& type, const std::string& node_id, Json props,
                                 Json resource = nullptr, std::optional<std::vector<Row>> input = std::nullopt,
                                 bool with_output = true) {
  NodeCall call;
  call.ctx = node_context(type, node_id, std::move(props));
  if (!resource.is_null()) call.ctx.spec["resource"] = std::move(resource);
  call.node_type = type;
  if (input) call.inputs.emplace("input", ended_input(std::move(*input)));
  std::optional<RowReceiver> out;
  if (with_output) {
    auto [tx, rx] = row_channel(10000);
    call.outputs.emplace("output", std::move(tx));
    out = std::move(rx);
  }
  DispatchRun run{NodeStats{}, {}, call.ctx.node.run_id};
  run.outcome = node_dispatch(std::move(call));
  if (out) run.rows = drain_queued(*out);
  return run;
}

inline std::string error_of(const DispatchRun& run) { return run.outcome ? std::string() : run.outcome.error(); }

}  // namespace kx::test
