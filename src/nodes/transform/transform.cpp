#include "nodes/transform/transform.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "engine/exec/unread_fields.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "nodes/arm_clock.hpp"
#include "engine/config/field_records.hpp"
#include "engine/exec/ordered_batch_workers.hpp"
#include "engine/exec/overflow_warning.hpp"
#include "engine/expr/arith_overflow.hpp"
#include "engine/expr/compiled.hpp"
#include "engine/expr/eval_scope.hpp"
#include "engine/expr/expr_row_local.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row.hpp"
#include "engine/rows/row_prefetch.hpp"
#include "engine/rows/row_writer.hpp"

namespace kx {
namespace {

constexpr std::size_t kTransformBatch = kRowChannelCapacity;  // rows sent on as one list
constexpr std::uint64_t kTransformProgressEvery = 1000;
constexpr std::size_t kTransformMaxWorkers = 3;
// A transform's workers take all of a row's work, where a filter's leave the routing
// on its thread: they pay from less. A product alone times at 190-260 ns a row, and
// workers take a fifth off its lane on 8 cores and a tenth on 4.
constexpr std::chrono::nanoseconds kTransformWorkersPayFrom{150};

struct CompiledField {
  std::string name;
  CompiledExpr expr;
  bool row_local = true;  // its value depends only on the row (no counter, no variable)
};

// The computed fields, compiled, and whether they can be computed on several
// threads; anything that does not read as a list of fields gives none at all.
struct TransformFields {
  std::vector<CompiledField> fields;
  bool row_local = true;
};

TransformFields compile_fields(const Json* fields) {
  if (fields == nullptr || !fields->is_array()) return {};
  TransformFields out;
  out.fields.reserve(fields->size());
  for (const Json& item : *fields) {
    auto field = read_field_expr(item);
    if (!field) return {};
    auto tree = expr_node_from_json(field->expr.json);
    if (!tree) return {};
    const bool row_local = expr_is_row_local(*tree);
    out.row_local = out.row_local && row_local;
    out.fields.push_back(CompiledField{std::move(field->name), compile_expr(*tree), row_local});
  }
  return out;
}

// Computes the fields into rows; one per thread (the compiled fields and the
// writer keep caches).
struct FieldComputer {
  TransformMode mode;
  std::vector<CompiledField> fields;
  const Variables* variables;
  RowWriter writer;
  std::vector<Value> values;
  std::vector<SchemaRef> input_layouts;  // the layouts a batch's rows came with
  OverflowRows overflow;

  FieldComputer(TransformMode mode, std::vector<CompiledField> compiled, const Variables* variables)
      : mode(mode), fields(std::move(compiled)), variables(variables) {
    writer.names.reserve(fields.size());
    for (const CompiledField& f : fields) writer.names.push_back(f.name);
    values.reserve(fields.size());
  }

  void apply(Row& row) {
    values.clear();
    {
      // "add" keeps a column the row has: a value of the row alone is not computed for it.
      const std::vector<WriteSlot>* kept = mode == TransformMode::Add ? &row_writer_plan(writer, row) : nullptr;
      EvalScope scope;
      scope.add_input(kInputRow, row);
      scope.variables = variables;
      overflow.row_begins();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const CompiledField& f = fields[i];
        if (kept && f.row_local && (*kept)[i].position) {
          values.emplace_back();
          continue;
        }
        values.push_back(eval_compiled(f.expr, scope).take());
      }
      overflow.row_ends();
    }
    if (mode == TransformMode::Select) {
      Row out = row_new();
      row_move_many(writer, out, values, false);
      row = std::move(out);
    } else {
      row_move_many(writer, row, values, mode == TransformMode::Add);
    }
  }

  void apply(std::vector<Row>& rows) {
    row_writer_count_anew(writer);
    writer.set_aside = &input_layouts;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The rows were built on other cores: fetch values a few rows ahead.
      if (i + 4 < rows.size()) prefetch_row_values<PrefetchFor::Writing>(rows[i + 4]);
      apply(rows[i]);
    }
    writer.set_aside = nullptr;
    input_layouts.clear();
  }
};

}  // namespace

TransformMode transform_mode(const NodeSpec& spec) {
  const Json* mode = get_config(spec, "mode");
  if (mode == nullptr || !mode->is_string()) return TransformMode::Add;
  const auto& text = mode->get_ref<const std::string&>();
  if (text == "replace") return TransformMode::Replace;
  if (text == "select") return TransformMode::Select;
  return TransformMode::Add;
}

NodeOutcome run_transform(const NodeContext& ctx, std::string_view node_type, RowReceiver input,
                          RowSender output) {
  return run_transform(ctx, node_type, std::move(input), std::move(output),
                       WorkerTuning{.workers = ordered_worker_count(kTransformMaxWorkers),
                                    .pays_from_per_row = kTransformWorkersPayFrom});
}

NodeOutcome run_transform(const NodeContext& ctx, std::string_view node_type, RowReceiver input, RowSender output,
                          WorkerTuning tuning) {
  (void)node_type;  // both ids behave and report as "transform"
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("transform {}: {}", id, spec.error()));
  const TransformMode mode = transform_mode(*spec);
  const Json* fields = get_config(*spec, "fields");
  TransformFields compiled = compile_fields(fields);
  UnreadFields unread;
  if (fields && fields->is_array())
    for (const Json& item : *fields) if (item.is_object() && item.contains("expr")) unread_fields_add_tree(unread, item.at("expr"));
  if (auto end = settings_read(ctx, *spec, "transform")) return *end;

  const Variables variables = ctx.variables;
  std::vector<Row> batch;
  batch.reserve(kTransformBatch);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t rows_in = 0;
  std::uint64_t rows_out = 0;
  bool downstream_gone = false;

  auto flush = [&] {
    if (batch.empty()) return;
    std::size_t n = batch.size();
    std::vector<Row> rows = std::move(batch);
    batch.clear();
    batch.reserve(kTransformBatch);
    if (send_rows(output, std::move(rows), ctx.cancel) == SendStatus::Sent) rows_out += n;
    else downstream_gone = true;
  };
  // Counts one computed row in input order and sends it on with the batch;
  // `more` tells whether further rows are known to follow at once.
  auto pass_on = [&](Row row, bool more) {
    ++rows_in;
    batch.push_back(std::move(row));
    if (batch.size() >= kTransformBatch || !more) flush();
    if (rows_in % kTransformProgressEvery == 0)
      emit_node_progress(ctx.node, rows_in, rows_out, 0, rows_per_second(rows_in, start));
  };

  if (!compiled.row_local || compiled.fields.empty()) tuning.workers = 0;
  const std::size_t workers = tuning.workers;
  // The rows are computed here until timing them shows that workers would pay.
  FieldComputer computer(mode, std::move(compiled.fields), &variables);
  WorkerPayoff payoff(tuning);
  std::vector<Row> inbox;
  inbox.reserve(kTransformBatch);
  std::uint64_t overflow_rows = 0;  // counted by the workers' computers
  while (!downstream_gone && !payoff.workers_pay() && input.recv_many(inbox, kTransformBatch, ctx.cancel) > 0) {
    for (const Row& row : inbox) unread_fields_observe(unread, row);
    const auto began = std::chrono::steady_clock::now();
    computer.apply(inbox);
    if (payoff.timing()) payoff.add(inbox.size(), std::chrono::steady_clock::now() - began);
    for (std::size_t i = 0; i < inbox.size() && !downstream_gone; ++i)
      pass_on(std::move(inbox[i]), i + 1 < inbox.size() || input.queued() > 0);
    inbox.clear();
  }
  if (!downstream_gone && payoff.workers_pay()) {
    // The rest is computed on the workers and taken back in input order; a feeder
    // thread keeps them supplied from the input.
    std::vector<FieldComputer> computers;
    computers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i)
      computers.emplace_back(mode, compile_fields(fields).fields, &variables);
    {
      OrderedBatchWorkers pool(workers, workers * 2 + 2,
                               [&computers](std::size_t worker, std::vector<Row>& rows) { computers[worker].apply(rows); });
      // The feeder's thread alone sees the rows as they come, until it is joined below.
      RowFeeder feeder(input, pool, ctx.cancel, [&unread](std::vector<Row>&& rows) {
        for (const Row& row : rows) unread_fields_observe(unread, row);
        return std::move(rows);
      });
      while (!downstream_gone) {
        std::optional<std::vector<Row>> rows = pool.next(ctx.cancel);
        if (!rows) break;
        for (std::size_t i = 0; i < rows->size() && !downstream_gone; ++i)
          pass_on(std::move((*rows)[i]), i + 1 < rows->size());
      }
    }
    // The workers are joined: their counts are final.
    for (const FieldComputer& c : computers) overflow_rows += c.overflow.rows;
  }
  flush();

  // A given-up attempt has been reported by its task already.
  if (ctx.cancel.stop_requested()) return std::unexpected(std::string());

  unread_fields_report(unread, ctx.node);
  report_overflow_rows(ctx.node, overflow_rows + computer.overflow.rows);
  NodeStats stats{rows_in, rows_out, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
