/*
 * Turns a parsed plan into compiled expressions, reads the lookup inputs to their end into hash
 * maps, and then streams the main input through them. A main row starts as one empty combination
 * and is widened lookup by lookup. The transforms are then evaluated for a combination, and the
 * outputs filter and build their rows from the result. Built rows queue in pending_ with the index
 * of their output until flush sends them. Combinations hold pointers into the lookup indexes, so
 * an index must not change once main rows are being mapped.
 */
#include "nodes/transform/tmap.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/config/tmap_plan.hpp"
#include "engine/exec/diagnostics.hpp"
#include "engine/exec/lane_counters.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/exec/overflow_warning.hpp"
#include "engine/expr/arith_overflow.hpp"
#include "engine/expr/compiled.hpp"
#include "engine/expr/eval_scope.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/expr/truth.hpp"
#include "engine/plan/field_typing.hpp"
#include "engine/plan/node_config_entry.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row_key.hpp"
#include "engine/rows/row_writer.hpp"
#include "engine/exec/unread_fields.hpp"
#include "nodes/arm_clock.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kTmapProgressEveryRows = 500;
constexpr std::string_view kCurrent = "__current__";
constexpr std::string_view kMain = "main";

std::expected<CompiledExpr, std::string> compile_tree(const ExprTree& tree) {
  auto node = expr_node_from_json(tree.json);
  if (!node) return std::unexpected(node.error());
  return compile_expr(*node);
}

// One equality of a join. src is evaluated against the main row and the lookups matched before;
// the other side is dst when set, otherwise the plain field dst_field of the lookup row.
struct KeyPart {
  CompiledExpr src;
  std::string dst_field;
  std::optional<CompiledExpr> dst;
};

struct Lookup {
  std::string input_id;
  std::string label;
  JoinType join_type = JoinType::Inner;
  std::vector<KeyPart> parts;
  // Keyed by all parts joined into one string. Rows with the same key stay in arrival order, which
  // decides the row a First join takes.
  std::unordered_map<std::string, std::vector<Row>> index;
};

struct OutField {
  std::string name;
  std::string type;
  CompiledExpr expr;
};

struct Output {
  std::string id;
  std::string label;
  std::optional<CompiledExpr> filter;
  std::vector<OutField> fields;
  // Its names run parallel to fields: the value at position i is written under names[i], so both
  // lists must grow together.
  RowWriter writer;
};

// Either counter or expr is set, never both; eval_transforms dereferences expr whenever counter is
// empty.
struct Transform {
  std::string output_name;
  std::optional<CompiledExpr> expr;
  std::optional<std::string> counter;  // "lane.<name>": the next value of that lane counter
  // The value of the first combination is reused for the others of the same main row. A main row
  // with three matches then draws one counter number instead of three.
  bool once_per_main_row = false;
};

// The plan with every expression compiled once.
struct CompiledTmap {
  std::string main_input_id;
  UnreadFields unread_main;  // the fields the expressions read of the main row (main.x)
  std::vector<Lookup> lookups;
  std::vector<Output> outputs;
  std::vector<Transform> transforms;
};

// Recognises a tree whose root is a bare field reference: "lane.order" gives "order", as substr(5)
// drops "lane.". A counter used inside a larger expression gives nothing here and is compiled like
// other expressions. So is a tree that does not parse, which lets compile_tree report the error.
std::optional<std::string> lane_counter_name(const ExprTree& tree) {
  auto node = expr_node_from_json(tree.json);
  if (!node) return std::nullopt;
  const auto* ref = std::get_if<ExprNode::DirectFieldRef>(&node->kind);
  if (!ref || !ref->field.starts_with("lane.")) return std::nullopt;
  return ref->field.substr(5);
}

// Takes the plan by value because its strings are moved into the result. The first expression that
// fails ends the compilation with that expression's error.
std::expected<CompiledTmap, std::string> compile_tmap_expressions(TMapPlan plan) {
  CompiledTmap out;
  out.main_input_id = std::move(plan.main_input_id);
  // Hides the function of the same name on purpose of bookkeeping: a tree compiled through it is
  // also recorded in unread_main, under the main input's id and under "main", since expressions
  // may use either name.
  const auto compile_tree = [&](const ExprTree& tree) {
    for (std::string_view main : {std::string_view(out.main_input_id), kMain}) unread_fields_add_input_tree(out.unread_main, tree.json, main);
    return kx::compile_tree(tree);
  };
  for (TMapLookupPlan& l : plan.lookups) {
    Lookup lookup{std::move(l.input_id), std::move(l.label), l.join_type, {}, {}};
    for (TMapJoinPairPlan& p : l.join_pairs) {
      auto src = compile_tree(p.src_key_expr);
      if (!src) return std::unexpected(src.error());
      KeyPart part{std::move(*src), std::move(p.dst_field), std::nullopt};
      if (p.dst_key_expr) {
        auto dst = compile_tree(*p.dst_key_expr);
        if (!dst) return std::unexpected(dst.error());
        part.dst = std::move(*dst);
      }
      lookup.parts.push_back(std::move(part));
    }
    out.lookups.push_back(std::move(lookup));
  }
  for (TMapOutputPlan& o : plan.outputs) {
    Output output{std::move(o.output_id), std::move(o.label), std::nullopt, {}, {}};
    if (o.filter_expr) {
      auto filter = compile_tree(*o.filter_expr);
      if (!filter) return std::unexpected(filter.error());
      output.filter = std::move(*filter);
    }
    for (TMapOutputFieldPlan& f : o.fields) {
      auto expr = compile_tree(f.expr);
      if (!expr) return std::unexpected(expr.error());
      // The name is copied here before the next statement moves it away; swapping the two would
      // leave the writer with an emptied name.
      output.writer.names.push_back(f.name);
      output.fields.push_back(OutField{std::move(f.name), std::move(f.type), std::move(*expr)});
    }
    out.outputs.push_back(std::move(output));
  }
  for (TMapTransformPlan& t : plan.transforms) {
    Transform transform{std::move(t.output_name), std::nullopt, lane_counter_name(t.expr), t.once_per_main_row};
    if (!transform.counter) {
      auto expr = compile_tree(t.expr);
      if (!expr) return std::unexpected(expr.error());
      transform.expr = std::move(*expr);
    }
    out.transforms.push_back(std::move(transform));
  }
  return out;
}

// The lookups matched so far: (binding name, row) pairs, two per matched lookup.
using Combination = std::vector<ScopeInput>;

// Binds the main row under the given name, followed by the two names of each lookup matched so
// far. A lookup that found no match has no binding at all.
void add_bound(EvalScope& scope, std::string_view main_name, const Row& main, const Combination& combo) {
  scope.add_input(main_name, main);
  for (const ScopeInput& in : combo) scope.inputs.push_back(in);
}

class TmapRun {
public:
  TmapRun(const NodeContext& ctx, CompiledTmap plan) : ctx_(ctx), plan_(std::move(plan)), variables_(ctx.variables) {
    for (std::size_t i = 0; i < plan_.outputs.size(); ++i) {
      // The first output with this id receives the rejected rows; map_main_row skips further ones
      // with the same id.
      if (plan_.outputs[i].id == "output_rejected") {
        reject_output_ = i;
        break;
      }
    }
  }

  // Lookups must be complete before the first main row is taken, because a key missing from a
  // half-loaded index would look like a failed join.
  NodeOutcome run(TmapPorts ports) {
    start_ = ArmClock::now();
    // Plan lookups and input ports are paired by position, not by id.
    for (std::size_t i = 0; i < plan_.lookups.size() && i < ports.lookups.size(); ++i) {
      if (!load_lookup(plan_.lookups[i], ports.lookups[i])) return cancelled();
    }
    senders_ = std::move(ports.outputs);
    pending_.reserve(kRoutedBatchSize);

    RowReceiver& main = ports.main;
    while (auto row = main.recv(ctx_.cancel)) {
      ++rows_in_;
      unread_fields_observe(plan_.unread_main, *row);
      overflow_.row_begins();
      map_main_row(*row);
      overflow_.row_ends();
      if (rows_in_ % kTmapProgressEveryRows == 0)
        emit_node_progress(ctx_.node, rows_in_, rows_out_, rows_rejected_, rows_per_second(rows_in_, start_));
      // Sends when the batch is full, or earlier when no main row is waiting, so that a slow
      // source does not hold finished rows back.
      if (!pending_.empty() && (pending_.size() >= kRoutedBatchSize || main.queued() == 0)) flush();
    }
    // The loop above ends on a stop as well as at the real end of the input. The two are told
    // apart here, before the last flush and the closing reports.
    if (input_cut_off(main, ctx_.cancel)) return cancelled();
    flush();
    unread_fields_report(plan_.unread_main, ctx_.node);
    report_overflow_rows(ctx_.node, overflow_.rows);
    // One line per output field, however many values failed.
    for (const auto& [key, failure] : failures_) {
      const std::string line =
          fmt::format("field '{}': {} value(s) could not be converted to {} and were kept as they are", key,
                      failure.first, failure.second);
      emit_node_log(ctx_.node, ctx_.node.label, "warn", 0, node_named_text(ctx_.node, line), "panel");
    }
    emit_node_output_stats(ctx_.node, delivered_);
    NodeStats stats{rows_in_, rows_out_, rows_rejected_, elapsed_ms_since(start_), std::nullopt};
    emit_node_completed(ctx_.node, stats);
    return stats;
  }

private:
  std::unexpected<std::string> cancelled() const {
    return std::unexpected(fmt::format("tmap {}: cancelled", ctx_.node.node_id));
  }

  // False when a stop cut the lookup's input off: its rows are not the lookup.
  bool load_lookup(Lookup& lookup, RowReceiver& input) {
    std::uint64_t count = 0;
    std::vector<Row> batch;
    while (input.recv_many(batch, kRowChannelCapacity, ctx_.cancel) > 0) {
      for (Row& row : batch) {
        ++count;
        // The key has to be built first, since the next statement moves the row into the index.
        std::string key = lookup_key(lookup, row);
        lookup.index[std::move(key)].push_back(std::move(row));
      }
      batch.clear();
    }
    if (input_cut_off(input, ctx_.cancel)) return false;
    diag_line(fmt::format("[tmap] lookup '{}' loaded: {} rows, {} keys\n", lookup.label, count, lookup.index.size()));
    return true;
  }

  // Builds the index side of the key. The row is visible to the expressions under three names: the
  // current-row name, the input id and the label. Parts must be added in the same order and with
  // the same function as in main_key, or equal values would no longer meet.
  std::string lookup_key(const Lookup& lookup, const Row& row) {
    std::string key;
    EvalScope scope;
    scope.variables = &variables_;
    scope.add_input(kCurrent, row).add_input(lookup.input_id, row).add_input(lookup.label, row);
    for (const KeyPart& part : lookup.parts) {
      if (part.dst) {
        ValueRef v = eval_compiled(*part.dst, scope);
        row_key_add_part(key, &v.get());
      } else {
        row_key_add_part(key, row_get(row, part.dst_field));
      }
    }
    return key;
  }

  // Builds the probing side of the key. Rows of the lookups matched so far are in scope, so the
  // second lookup can be keyed by a field found in the first; the order of the lookups in the plan
  // therefore matters.
  std::string main_key(const Lookup& lookup, const Row& main, const Combination& combo) {
    std::string key;
    EvalScope scope;
    scope.variables = &variables_;
    scope.main_input = plan_.main_input_id;
    scope.add_input(kMain, main).add_input(plan_.main_input_id, main);
    for (const ScopeInput& in : combo) scope.inputs.push_back(in);
    for (const KeyPart& part : lookup.parts) {
      ValueRef v = eval_compiled(part.src, scope);
      row_key_add_part(key, &v.get());
    }
    return key;
  }

  // Joins one main row and queues its output rows. With two matches in the first lookup and three
  // for each of those in the second, it goes from 1 to 2 to 6 combinations, and an output without
  // a filter gets six rows.
  void map_main_row(const Row& main) {
    std::vector<Combination> combos(1);
    std::vector<Combination> next;
    for (const Lookup& lookup : plan_.lookups) {
      // A lookup without key parts is passed over: it binds no row and rejects nothing.
      if (lookup.parts.empty()) continue;
      next.clear();
      for (Combination& combo : combos) {
        auto it = lookup.index.find(main_key(lookup, main, combo));
        const bool match = it != lookup.index.end() && !it->second.empty();
        if (!match) {
          // An inner join drops the combination; the other join types keep it unextended, so it
          // goes on without a row of this lookup.
          if (lookup.join_type != JoinType::Inner) next.push_back(std::move(combo));
          continue;
        }
        const std::size_t take = lookup.join_type == JoinType::First ? 1 : it->second.size();
        for (std::size_t i = 0; i < take; ++i) {
          Combination extended = combo;
          // The same row is bound twice so that expressions can name the lookup by input id or by
          // label.
          extended.push_back({lookup.input_id, &it->second[i]});
          extended.push_back({lookup.label, &it->second[i]});
          next.push_back(std::move(extended));
        }
      }
      // If nothing survived, combos is now empty and the remaining lookups have nothing to extend.
      combos.swap(next);
    }

    // Lives for one main row and is shared by its combinations, which is what makes
    // once_per_main_row hold.
    std::map<std::string, Value, std::less<>> cache;
    // The row counts as rejected even when no output takes rejects. For the reject output,
    // transforms and fields see the main row without lookup rows, and its filter is not consulted.
    if (combos.empty()) {
      ++rows_rejected_;
      if (reject_output_) {
        const Combination none;
        Row transforms = eval_transforms(main, none, cache);
        pending_.emplace_back(*reject_output_, build_output_row(plan_.outputs[*reject_output_], transforms, main, none));
      }
      return;
    }
    for (const Combination& combo : combos) {
      Row transforms = eval_transforms(main, combo, cache);
      for (std::size_t i = 0; i < plan_.outputs.size(); ++i) {
        Output& output = plan_.outputs[i];
        if (reject_output_ && i == *reject_output_) continue;
        if (output.id == "output_rejected") continue;
        if (output.filter) {
          EvalScope scope;
          scope.variables = &variables_;
          scope.main_input = plan_.main_input_id;
          scope.add_input(kInputTransforms, transforms);
          add_bound(scope, plan_.main_input_id, main, combo);
          // A row filtered out is dropped for this output alone and does not count as rejected.
          if (!is_truthy(eval_compiled(*output.filter, scope).get())) continue;
        }
        pending_.emplace_back(i, build_output_row(output, transforms, main, combo));
      }
    }
  }

  // Evaluates the transforms in plan order. Each result is stored in the row that later
  // expressions read, so a transform can use those before it but not those after it.
  Row eval_transforms(const Row& main, const Combination& combo, std::map<std::string, Value, std::less<>>& cache) {
    Row transforms = row_new();
    for (const Transform& t : plan_.transforms) {
      Value value;
      // A cached value comes from the first combination, even if the expression reads a lookup row
      // that differs in this one.
      auto cached = t.once_per_main_row ? cache.find(t.output_name) : cache.end();
      if (cached != cache.end()) {
        value = cached->second;
      } else {
        if (t.counter) {
          const Value name(*t.counter);
          // A counter that gives an error yields null instead of failing the run.
          value = counter_function("next", std::span<const Value>(&name, 1)).value_or(Value(Null{}));
        } else {
          EvalScope scope;
          scope.variables = &variables_;
          scope.main_input = plan_.main_input_id;
          scope.add_input(kInputTransforms, transforms);
          add_bound(scope, plan_.main_input_id, main, combo);
          value = eval_compiled(*t.expr, scope).take();
        }
        // The cache takes its copy before the value is moved into the transforms row.
        if (t.once_per_main_row) cache.insert_or_assign(t.output_name, value);
      }
      row_set(transforms, t.output_name, std::move(value));
    }
    return transforms;
  }

  // Evaluates the output's fields into values_, a buffer reused between rows, and hands them to
  // the writer by position. Fields of type "string" skip the conversion.
  Row build_output_row(Output& output, const Row& transforms, const Row& main, const Combination& combo) {
    EvalScope scope;
    scope.variables = &variables_;
    scope.add_input(kInputTransforms, transforms);
    add_bound(scope, plan_.main_input_id, main, combo);
    values_.clear();
    for (const OutField& field : output.fields) {
      Value value = eval_compiled(field.expr, scope).take();
      if (field.type != "string") {
        MappedValue mapped = convert_mapped_value(std::move(value), field.type, "none");
        if (mapped.failed_type) {
          // Failures are grouped by output label and field name. The first failure fixes the type
          // named in the report; later ones just raise the count.
          auto [it, fresh] = failures_.try_emplace(output.label + "." + field.name, 0, *mapped.failed_type);
          ++it->second.first;
        }
        value = std::move(mapped.value);
      }
      values_.push_back(std::move(value));
    }
    Row row = row_new();
    row_move_many(output.writer, row, values_, false);
    return row;
  }

  // Delivered rows are counted here, from what the send reports, so progress figures do not
  // include rows still waiting in pending_.
  void flush() {
    if (pending_.empty()) return;
    RoutedSendResult sent = send_routed_rows(pending_, senders_, ctx_.cancel);
    for (std::size_t i = 0; i < sent.counts.size(); ++i) {
      if (sent.counts[i] == 0 || i >= plan_.outputs.size()) continue;
      rows_out_ += sent.counts[i];
      delivered_[plan_.outputs[i].id] += sent.counts[i];
    }
  }

  // Held by reference: the context must outlive the run.
  const NodeContext& ctx_;
  CompiledTmap plan_;
  Variables variables_;
  std::optional<std::size_t> reject_output_;
  std::vector<RowSender> senders_;
  RoutedBatch pending_;
  std::vector<Value> values_;
  std::map<std::string, std::pair<std::uint64_t, std::string>> failures_;
  // Keyed by output id, so outputs sharing an id are added together.
  std::map<std::string, std::uint64_t> delivered_;
  ArmClock::time_point start_;
  std::uint64_t rows_in_ = 0;
  std::uint64_t rows_out_ = 0;
  std::uint64_t rows_rejected_ = 0;
  OverflowRows overflow_;
};

}  // namespace

// Reads and compiles the whole configuration before touching a port, so a bad expression fails the
// node before a row is consumed. If settings_read returns an outcome, the node ends with it at
// that point.
NodeOutcome run_tmap(const NodeContext& ctx, TmapPorts ports) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("tmap {}: {}", id, spec.error()));
  auto plan = read_config_record<TMapPlan>(*spec);
  if (!plan) return std::unexpected(fmt::format("tmap {}: invalid config: {}", id, plan.error()));
  auto compiled = compile_tmap_expressions(std::move(*plan));
  if (!compiled) return std::unexpected(fmt::format("tmap {}: invalid config: {}", id, compiled.error()));
  if (auto end = settings_read(ctx, *spec, "tmap")) return *end;
  TmapRun run(ctx, std::move(*compiled));
  return run.run(std::move(ports));
}

}  // namespace kx
