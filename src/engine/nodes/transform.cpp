/*
 * Computes the configured expressions for each incoming row and sends the results on in batches.
 * The mode decides whether values go into the incoming row or a new one. The loop receives a row,
 * evaluates all fields, writes them, and flushes when the batch is full or no input waits. It ends
 * when the input gives no more rows or a batch is refused.
 */
#include "engine/nodes/transform.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/nodes/arm_clock.hpp"
#include "engine/config/field_records.hpp"
#include "engine/expr/compiled.hpp"
#include "engine/expr/eval_scope.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row.hpp"
#include "engine/rows/row_writer.hpp"

namespace kx {
namespace {

constexpr std::size_t kTransformBatch = 64;
constexpr std::uint64_t kTransformProgressEvery = 1000;

enum class TransformMode : std::uint8_t { Add, Replace, Select };

// A missing or unknown mode falls back to Add without an error.
TransformMode transform_mode(const Json& config) {
  if (!config.is_object()) return TransformMode::Add;
  auto it = config.find("mode");
  if (it == config.end() || !it->is_string()) return TransformMode::Add;
  const auto& text = it->get_ref<const std::string&>();
  if (text == "replace") return TransformMode::Replace;
  if (text == "select") return TransformMode::Select;
  return TransformMode::Add;
}

struct CompiledField {
  std::string name;
  CompiledExpr expr;
};

// The computed fields in order; anything that does not read as a list of
// fields gives none at all.
std::vector<CompiledField> compile_fields(const Json& config) {
  if (!config.is_object()) return {};
  auto it = config.find("fields");
  if (it == config.end() || !it->is_array()) return {};
  std::vector<CompiledField> out;
  out.reserve(it->size());
  for (const Json& item : *it) {
    auto field = read_field_expr(item);
    // One unreadable item drops the whole list, including fields already compiled; the node still
    // runs, with nothing computed.
    if (!field) return {};
    auto tree = expr_node_from_json(field->expr.json);
    if (!tree) return {};
    out.push_back(CompiledField{std::move(field->name), compile_expr(*tree)});
  }
  return out;
}

}  // namespace

NodeOutcome run_transform(const NodeContext& ctx, std::string_view node_type, RowReceiver input,
                          RowSender output) {
  (void)node_type;  // both ids behave and report as "transform"
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("transform {}: {}", id, spec.error()));
  report_unused_props(*spec, "transform", id);

  const TransformMode mode = transform_mode(spec->config);
  std::vector<CompiledField> fields = compile_fields(spec->config);
  RowWriter writer;
  writer.names.reserve(fields.size());
  for (const CompiledField& f : fields) writer.names.push_back(f.name);
  const Variables variables = ctx.variables;
  std::vector<Row> batch;
  batch.reserve(kTransformBatch);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t rows_in = 0;
  std::uint64_t rows_out = 0;
  bool downstream_gone = false;

  // Sends the batch as a whole. A refused batch is not counted in rows_out and sets the flag that
  // ends the main loop.
  auto flush = [&] {
    if (batch.empty()) return;
    // Taken before the move, which gives the rows away.
    std::size_t n = batch.size();
    std::vector<Row> rows = std::move(batch);
    batch.clear();
    batch.reserve(kTransformBatch);
    if (send_rows(output, std::move(rows), ctx.cancel) == SendStatus::Sent) rows_out += n;
    else downstream_gone = true;
  };

  while (!downstream_gone) {
    std::optional<Row> row = input.recv(ctx.cancel);
    if (!row) break;
    ++rows_in;

    std::vector<Value> values;
    values.reserve(fields.size());
    {
      // The scope refers to the row, so it is closed before the row is changed or moved.
      EvalScope scope;
      scope.add_input(kInputRow, *row);
      scope.variables = &variables;
      // All fields are evaluated before any is written, so each sees the input row and not another
      // field's result. With a = 3, the fields a = a + 1 and b = a * 2 give 4 and 6, not 8.
      for (const CompiledField& f : fields) values.push_back(eval_compiled(f.expr, scope).take());
    }
    if (mode == TransformMode::Select) {
      Row out = row_new();
      row_set_many(writer, out, std::move(values), false);
      batch.push_back(std::move(out));
    } else {
      row_set_many(writer, *row, std::move(values), mode == TransformMode::Add);
      batch.push_back(std::move(*row));
    }

    // An empty queue flushes early, so rows from a slow source do not wait for 64 to gather. With
    // 150 rows already queued the batches are 64, 64 and 22.
    if (batch.size() >= kTransformBatch || input.queued() == 0) flush();
    // rows_out can trail rows_in by the unsent batch: at 1000 rows in with full batches, 15 have
    // gone out, which is 960 rows.
    if (rows_in % kTransformProgressEvery == 0)
      emit_node_progress(ctx.node, rows_in, rows_out, 0, rows_per_second(rows_in, start));
  }
  // Sends what is left when the input ends in the middle of a batch; after a refused send the
  // batch is already empty.
  flush();

  // A given-up attempt has been reported by its task already.
  if (ctx.cancel.stop_requested()) return std::unexpected(std::string());

  // A refused send also ends here as completed, and rows_in then includes rows that were never
  // delivered.
  NodeStats stats{rows_in, rows_out, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
