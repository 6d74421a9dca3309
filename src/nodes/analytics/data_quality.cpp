/*
 * Runs the data-quality rules over a stream of rows. Setup reads the config, prepares the enabled
 * rules and loads the reference datasets, and any failure there ends the run before a row is
 * received. For each row the rules run in order, each failure becomes an issue, and the issues
 * give the score, the level and the result object. The prepared rules point into the config, which
 * therefore has to stay in place for the whole run.
 */
#include "nodes/analytics/data_quality.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/exec/overflow_warning.hpp"
#include "engine/expr/arith_overflow.hpp"
#include "engine/exec/unread_fields.hpp"
#include "nodes/analytics/data_quality_rules.hpp"
#include "nodes/analytics/source_rows.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/plan/node_config_entry.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kQualityProgressEvery = 1000;

// An unrepaired issue of severity "error" decides the level whatever the score is. Otherwise the
// lower threshold is tested first: with warning 0.7 and valid 0.9, a score of 0.6 gives "error",
// 0.8 gives "warn" and 0.9 gives "ok".
std::string level_of(const std::vector<DqRowIssue>& issues, double score, const Thresholds& thresholds) {
  for (const DqRowIssue& issue : issues)
    if (!issue.repaired && issue.severity == "error") return "error";
  if (score < thresholds.warning) return "error";
  if (score < thresholds.valid) return "warn";
  return "ok";
}

// The row with the repaired value, when that value is not null and passes the rule; none otherwise,
// and the row keeps its value: a repair that does not mend the value repairs nothing.
std::optional<Row> passing_repair(const PreparedRule& prepared, const Row& row, Value repaired,
                                  const Variables& variables, const ReferenceSets& references) {
  if (is_null(repaired)) return std::nullopt;
  // Works on a copy, so a repair that fails the check leaves the caller's row untouched.
  Row fixed = row;
  row_set(fixed, prepared.rule->field, std::move(repaired));
  // The lookup cannot miss, as the field was set just above. The rule is given the fixed row, so
  // an expression or field comparison sees the repaired value.
  if (!dq_check_value(prepared, *row_get(fixed, prepared.rule->field), fixed, variables, references)) return std::nullopt;
  return fixed;
}

}  // namespace

NodeOutcome run_data_quality(const NodeContext& ctx, RowReceiver input, RowSender output) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("data_quality {}: {}", id, spec.error()));
  auto read = read_config_record<DqConfig>(*spec);
  if (!read) return std::unexpected(fmt::format("data_quality {}: invalid config: {}", id, read.error()));
  // Declared before the rules and never changed, because every PreparedRule keeps a pointer to its
  // Rule in config.rules.
  const DqConfig config = std::move(*read);

  std::vector<PreparedRule> rules;
  for (const Rule& rule : config.rules) {
    // Disabled rules are dropped before any check, so a mistake in one does not stop the node, and
    // they do not count in the score.
    if (!rule.enabled) continue;
    if (!is_dq_check_type(rule.check_type)) {
      return std::unexpected(
          fmt::format("data_quality {}: rule '{}': unknown check type '{}'", id, rule.id, rule.check_type));
    }
    auto prepared = prepare_dq_rule(rule);
    if (!prepared) return std::unexpected(fmt::format("data_quality {}: invalid config: {}", id, prepared.error()));
    // prepare_dq_rule reports a bad regex in the rule and not as its own error, so it has to be
    // turned into a failure here.
    if (rule.check_type == "pattern" && !prepared->pattern) {
      return std::unexpected(fmt::format("data_quality {}: rule '{}': invalid regex '{}': {}", id, rule.id,
                                         rule.pattern, prepared->pattern_error));
    }
    rules.push_back(std::move(*prepared));
  }
  // Comes after all settings have been checked and before any dataset is loaded; a value returned
  // here is the outcome of the run.
  if (auto end = settings_read(ctx, *spec, "data_quality")) return *end;
  if (rules.empty())
    diag_line(fmt::format("[data_quality][WARN] {}: no active rule \u2014 every row passes with score 1.0\n", id));

  ReferenceSets references;
  for (const PreparedRule& prepared : rules) {
    const std::string& name = prepared.rule->mat_name;
    // A dataset named by several rules is loaded once.
    if (name.empty() || references.contains(name)) continue;
    auto dataset = lane_dataset(ctx, name);
    if (!dataset) return std::unexpected(std::move(dataset.error()));
    diag_line(fmt::format("[data_quality] {}: reference dataset '{}' ({} rows)\n", id, name,
                          *dataset ? (*dataset)->rows.size() : 0));
    // The pointer may be null here. It is stored all the same, and the rules then treat the
    // dataset as missing.
    references.emplace(name, std::move(*dataset));
  }

  UnreadFields unread;
  for (const PreparedRule& prepared : rules) {
    // Every enabled rule's expression is collected, but a repair expression only when the rule's
    // repair mode uses it.
    if (prepared.rule->expression) unread_fields_add_tree(unread, prepared.rule->expression->json);
    if (prepared.rule->repair == "expression" && prepared.rule->repair_expression)
      unread_fields_add_tree(unread, prepared.rule->repair_expression->json);
  }
  const std::vector<std::string> dimensions = dq_dimensions_in_use(rules);
  const Variables variables = ctx.variables;
  // The score before repair does not need the copy itself; the flag only decides whether the
  // incoming row is copied, and show_original decides whether it is written out.
  const bool keep_original = config.show_original || config.score_before_repair;
  // Only "copy_from_previous" reads the previous row.
  const bool keep_previous = std::ranges::any_of(
      rules, [](const PreparedRule& r) { return r.rule->repair == "copy_from_previous"; });
  std::uint64_t rows_in = 0;
  std::uint64_t rows_out = 0;
  const auto start = ArmClock::now();
  std::optional<Row> previous;
  std::vector<DqRowIssue> issues;
  OverflowRows overflow;

  while (auto received = input.recv(ctx.cancel)) {
    Row row = std::move(*received);
    ++rows_in;
    unread_fields_observe(unread, row);
    std::optional<Row> original;
    // Has to be taken before the rules run, since repairs replace the row.
    if (keep_original) original = row;
    issues.clear();
    overflow.row_begins();
    for (const PreparedRule& prepared : rules) {
      const Rule& rule = *prepared.rule;
      // Stands in for a field the row lacks, so a missing field is checked just like a Null one.
      static const Value kMissing = Null{};
      const Value* found = row_get(row, rule.field);
      const Value& value = found ? *found : kMissing;
      if (dq_check_value(prepared, value, row, variables, references)) continue;
      std::optional<Value> repaired =
          dq_repair_value(prepared, row, previous ? &*previous : nullptr, variables, references);
      // Must be built before the row is replaced below, because `value` refers into that row.
      DqRowIssue issue{rule.id, rule.field, rule.dimension, rule.severity, rule_message(rule), "none", value,
                       std::nullopt, false};
      if (std::optional<Row> fixed = repaired ? passing_repair(prepared, row, std::move(*repaired), variables, references)
                                              : std::nullopt) {
        // Action and new value are filled in only for a repair that passed; otherwise the issue
        // keeps "none" and no new value.
        issue.action = rule.repair;
        issue.new_value = *row_get(*fixed, rule.field);
        issue.repaired = true;
        row = std::move(*fixed);
      }
      issues.push_back(std::move(issue));
    }
    overflow.row_ends();
    const DqScore score = dq_row_score(issues, rules, config.weights, dimensions, true);
    std::optional<double> before;
    // Counts repaired issues as failures too. If the only failure of a row was repaired, the main
    // score treats that rule as passed while this one still lowers its dimension.
    if (config.score_before_repair) before = dq_row_score(issues, rules, config.weights, dimensions, false).score;
    const std::string level = level_of(issues, score.score, config.thresholds);
    row_set(row, config.output_field,
            Value(std::in_place_type<Json>, dq_annotate_row(score, before, config, level, issues,
                                                            original ? &*original : nullptr, config.show_original)));
    // Must come before the send, which moves the row away. The next row therefore copies from the
    // repaired row, not from the row as it was received.
    if (keep_previous) previous = row;
    // A row that could not be sent is counted in rows_in but not in rows_out.
    if (output.send(std::move(row), ctx.cancel) != SendStatus::Sent) break;
    ++rows_out;
    if (rows_in % kQualityProgressEvery == 0) emit_node_progress(ctx.node, rows_in, rows_out, 0, rows_per_second(rows_in, start));
  }
  // A cancelled run ends with an empty message and reports no completion. When the receiver merely
  // stopped taking rows, the run goes on to report its stats as usual.
  if (ctx.cancel.stop_requested()) return std::unexpected(std::string());
  unread_fields_report(unread, ctx.node);
  report_overflow_rows(ctx.node, overflow.rows);
  NodeStats stats{rows_in, rows_out, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
