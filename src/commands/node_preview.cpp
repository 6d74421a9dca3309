#include "commands/node_preview.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/json_text_args.hpp"
#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/lane_abort.hpp"
#include "engine/exec/lane_datasets.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/exec/node_task.hpp"
#include "engine/exec/ports.hpp"
#include "engine/exec/resource_pools.hpp"
#include "engine/exec/row_channel.hpp"
#include "engine/exec/test_emitter.hpp"
#include "engine/exec/tx_registry.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/plan/plan.hpp"
#include "nodes/file/source_file.hpp"
#include "nodes/transform/explode.hpp"
#include "nodes/transform/transform.hpp"
#include "engine/rows/row_json.hpp"
#include "engine/values/value_json.hpp"

namespace kx::cmd {

namespace {

constexpr const char* kPreviewId = "preview";

// How the node thread ended: the body's outcome, or the text of what it threw.
struct NodeEnd {
  NodeOutcome outcome;
  std::optional<std::string> panic;
};

std::expected<std::vector<Row>, std::string> sample_rows(std::string_view rows_json) {
  auto array = read_json_array_text(rows_json);
  if (!array) return std::unexpected(fmt::format("invalid test rows: {}", array.error()));
  std::vector<Row> rows;
  rows.reserve(array->size());
  std::size_t position = 0;
  for (Json& item : *array) {
    ++position;
    if (!item.is_object()) return std::unexpected(fmt::format("row {} is not a JSON object", position));
    rows.push_back(row_from_tagged_json_object(std::move(item)));
  }
  return rows;
}

// A stand-in for a lane: every shared service new, empty and private to the call.
NodeContext preview_context(Json spec, Variables variables, std::stop_token cancel) {
  NodeContext ctx;
  ctx.node.run_id = kPreviewId;
  ctx.node.lane_id = kPreviewId;
  ctx.node.node_id = kPreviewId;
  ctx.node.label = kPreviewId;
  if (spec.is_object()) {
    if (auto it = spec.find("config"); it != spec.end()) ctx.config = *it;
  }
  ctx.spec = std::move(spec);
  ctx.variables = std::move(variables);
  ctx.pools = resource_pool_registry_new({});
  ctx.transactions = tx_registry_new({}, kPreviewId);
  ctx.datasets = dataset_registry_new({});
  ctx.lane_abort_state = lane_abort_new();
  ctx.completion_registry = completion_registry_new({}, {});
  ctx.cancel = std::move(cancel);
  return ctx;
}

// Runs `body` on a thread of its own; an exception escaping it is kept as a panic.
template <class Body>
std::thread start_node(std::shared_ptr<NodeEnd> end, Body body) {
  return std::thread([end = std::move(end), body = std::move(body)]() mutable {
    try {
      end->outcome = body();
    } catch (const std::exception& e) {
      end->panic = panic_text(next_task_id(), std::string(e.what()));
    } catch (...) {
      end->panic = panic_text(next_task_id(), std::nullopt);
    }
  });
}

std::string rows_json_text(const std::vector<Row>& rows) {
  std::string text;
  text.reserve(128);
  text += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += ',';
    json_append(text, row_to_json_tagged(rows[i]));
  }
  text += ']';
  return text;
}

}  // namespace

std::size_t preview_row_cap(std::optional<std::uint32_t> limit) {
  if (!limit) return kPreviewDefaultRows;
  return std::clamp<std::size_t>(*limit, 1, kPreviewMaxRows);
}

CommandReply engine_preview_node(std::string node_type, std::string spec_json, std::string rows_json,
                                 std::optional<std::string> variables_json,
                                 std::optional<std::uint32_t> limit) {
  auto rows = sample_rows(rows_json);
  if (!rows) return std::unexpected(rows.error());
  Variables variables;
  if (variables_json && !is_blank_text(*variables_json)) {
    auto object = read_json_object_text(*variables_json);
    if (!object) return std::unexpected(fmt::format("invalid test variables: {}", object.error()));
    // Read as a run reads its lane's variables, so that a path resolves to the same file.
    for (const auto& [name, value] : object->items()) variables.insert_or_assign(name, lane_variable_from_json(value));
  }
  auto spec = parse_json(spec_json);
  if (!spec) return std::unexpected(fmt::format("invalid node spec: {}", spec.error()));
  if (node_type != "transform" && node_type != "source_file" && node_type != "explode")
    return std::unexpected(fmt::format("preview not supported for node '{}'", node_type));

  std::stop_source cancel;
  NodeContext ctx = preview_context(std::move(*spec), std::move(variables), cancel.get_token());
  auto [input_tx, input_rx] = row_channel(kPreviewChannelRows);
  auto [output_tx, output_rx] = row_channel(kPreviewChannelRows);
  auto end = std::make_shared<NodeEnd>();
  std::thread node;
  try {
    std::thread(preview_feed_rows, std::move(*rows), std::move(input_tx)).detach();
    if (node_type == "transform") {
      node = start_node(end, [ctx, in = std::move(input_rx), out = std::move(output_tx)]() mutable {
        return run_transform(ctx, "transform", std::move(in), std::move(out));
      });
    } else if (node_type == "explode") {
      node = start_node(end, [ctx, in = std::move(input_rx), out = std::move(output_tx)]() mutable {
        OutputPorts outputs;
        outputs.emplace("output", std::move(out));
        return run_explode(ctx, std::move(in), std::move(outputs));
      });
    } else {
      input_rx = RowReceiver();  // a previewed file source never sees the sample rows
      node = start_node(end, [ctx, out = std::move(output_tx)]() mutable {
        return run_source_file(ctx, std::nullopt, std::move(out));
      });
    }
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("preview interrupted: {}", e.what()));
  }

  const std::size_t cap = preview_row_cap(limit);
  std::vector<Row> collected;
  bool capped = false;
  while (auto row = output_rx.recv()) {
    collected.push_back(std::move(*row));
    if (collected.size() >= cap) {
      capped = true;
      break;
    }
  }
  if (capped) {
    // Stop the node: what it does from here on is not looked at.
    cancel.request_stop();
    output_rx = RowReceiver();
  }
  node.join();
  if (!capped) {
    if (end->panic) return std::unexpected(fmt::format("preview interrupted: {}", *end->panic));
    if (!end->outcome) return std::unexpected(end->outcome.error());
  }
  return Json(rows_json_text(collected));
}

}  // namespace kx::cmd
