/*
 * Compiles the node's body once, then runs it for each input row, or a single time on an empty row
 * when generating. `script_run` executes the statements, sends the emitted rows and then passes
 * on, skips, rejects or fails the row itself; its result tells the loop whether to go on.
 * `ScriptNodeRun` carries the compiled script, output ends and counters from row to row. The
 * closing reports follow the loop and precede the returns for failure and cancellation.
 */
#include "nodes/flow/script.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/overflow_warning.hpp"
#include "engine/exec/unread_fields.hpp"
#include "engine/expr/arith_overflow.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/expr/script_compile.hpp"
#include "engine/expr/script_exec.hpp"
#include "engine/expr/script_tree.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/rows/row.hpp"

namespace kx {
namespace {

// A row a rule rejects while no reject flow takes it is dropped: the first ones are logged each,
// the rest counted in one line at the end.
constexpr std::uint64_t kDroppedRowsLogged = 20;

constexpr std::string_view kGeneratorWithInput =
    "Declared as GENERATOR but has an incoming connection: incoming rows are ignored. Disconnect the edge, or "
    "set the node back to 'flow' mode.";

// The node run's state shared by every row.
struct ScriptNodeRun {
  // Held by reference, so the context must outlive the run.
  const NodeContext& ctx;
  CompiledScript script;
  Variables variables;
  // Always a usable sender: without a connected main output it is the one from `discard_output`.
  RowSender main;
  std::optional<RowSender> reject;
  ScriptLogFn log;
  std::uint64_t rows_in = 0;
  std::uint64_t rows_out = 0;
  std::uint64_t rows_rejected = 0;
  std::uint64_t rows_dropped = 0;  // rejected while no reject flow takes them
  OverflowRows overflow{};
};

// Stop means a send did not go through, which is no script error; a failing script travels as the
// unexpected value instead.
enum class RowStep : std::uint8_t { Continue, Stop };

// Counts a row only once it is sent. A closed receiver and a cancelled send both give false; the
// node tells them apart later by the cancel token.
bool send_main(ScriptNodeRun& run, Row row) {
  if (run.main.send(std::move(row), run.ctx.cancel) != SendStatus::Sent) return false;
  ++run.rows_out;
  return true;
}

// Runs the script on one row and sends what it produced.
std::expected<RowStep, std::string> script_run(ScriptNodeRun& run, Row row, std::uint64_t row_number,
                                               bool auto_emit) {
  // Local fields and the emitted list start empty for each row, so neither carries over to the
  // next.
  Row local = row_new();
  std::vector<Row> emitted;
  ScriptRowState state{row, local, run.variables, row_number, emitted, run.script.expectations, run.log};
  run.overflow.row_begins();
  ScriptOutcome outcome = exec_script(run.script.statements, state);
  run.overflow.row_ends();

  // Emitted rows go out before the outcome is looked at, so those produced ahead of a skip, reject
  // or failure are still delivered, and they precede the row itself.
  for (Row& copy : emitted)
    if (!send_main(run, std::move(copy))) return RowStep::Stop;

  switch (outcome.kind) {
    case ScriptOutcome::Kind::Done:
      // False in the generating call: only rows the script emitted leave the node, not the empty
      // row it started from.
      if (!auto_emit) return RowStep::Continue;
      return send_main(run, std::move(row)) ? RowStep::Continue : RowStep::Stop;
    case ScriptOutcome::Kind::Skip:
      return RowStep::Continue;
    case ScriptOutcome::Kind::Reject:
      ++run.rows_rejected;
      if (!run.reject) {
        // The increment comes first, so the 20th dropped row still gets its own line and the 21st
        // is only counted.
        if (++run.rows_dropped <= kDroppedRowsLogged)
          run.log("warn", row_number,
                  fmt::format("row dropped: {} (the reject flow is off or its exit is not connected)", outcome.text));
        return RowStep::Continue;
      }
      // The reason is added on this path only; the row otherwise leaves with the fields the script
      // gave it.
      row_set(row, "_reject_reason", Value(std::move(outcome.text)));
      return run.reject->send(std::move(row), run.ctx.cancel) == SendStatus::Sent ? RowStep::Continue
                                                                                   : RowStep::Stop;
    case ScriptOutcome::Kind::Fail:
      break;
  }
  return std::unexpected(fmt::format("script {}: {}", run.ctx.node.node_id, outcome.text));
}

// The violation counts sit in the compiled script's expectations, which every row's execution
// shares, so this must be read after the last row.
std::vector<RuleStat> rule_stats(const std::vector<ExpectLabel>& expectations) {
  std::vector<RuleStat> out;
  out.reserve(expectations.size());
  for (const ExpectLabel& e : expectations)
    out.push_back(RuleStat{e.label, std::string(expect_action_name(e.action)), e.violations});
  return out;
}

// A missing body is an empty script, not an error.
std::expected<ScriptList, std::string> read_body(const NodeSpec& spec) {
  const Json* body = get_config(spec, "body");
  if (body == nullptr) return ScriptList{};
  return script_list_from_json(*body);
}

}  // namespace

NodeOutcome run_script_node(const NodeContext& ctx, std::optional<RowReceiver> input, OutputPorts outputs) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("script {}: {}", id, spec.error()));

  auto body = read_body(*spec);
  if (!body) return std::unexpected(fmt::format("script {}: invalid body: {}", id, body.error()));
  auto script = compile_script(*body);
  if (!script) return std::unexpected(fmt::format("script {}: {}", id, script.error()));
  const bool generator = get_prop_str(*spec, "sourceMode", "flusso") == "genera";
  if (auto end = settings_read(ctx, *spec, "script")) return *end;

  std::optional<RowSender> reject;
  // Taken out of the map first, so that `take_main_output` chooses among the remaining outputs
  // only.
  if (auto it = outputs.find("reject"); it != outputs.end()) {
    reject = std::move(it->second);
    outputs.erase(it);
  }
  std::optional<RowSender> main = take_main_output(outputs);

  ScriptNodeRun run{ctx, std::move(*script), ctx.variables, main ? std::move(*main) : discard_output(),
                    std::move(reject), {}};
  // Set after construction, and captures only `ctx`, so it does not depend on where `run` lives.
  run.log = [&ctx](std::string_view level, std::uint64_t row_num, std::string text) {
    emit_node_log(ctx.node, ctx.node.label, level, row_num, std::move(text), "panel");
  };
  const auto start = std::chrono::steady_clock::now();

  if (generator && input)
    emit_node_log(ctx.node, ctx.node.label, "warn", 0, std::string(kGeneratorWithInput), "panel");

  std::expected<RowStep, std::string> step = RowStep::Continue;
  UnreadFields unread;
  if (generator || !input) {
    // Row number 0 marks a run without an input row, and `rows_in` stays 0.
    step = script_run(run, row_new(), 0, false);
  } else {
    if (const Json* body_json = get_config(*spec, "body")) unread_fields_add_script(unread, *body_json);
    while (auto row = input->recv(ctx.cancel)) {
      ++run.rows_in;
      unread_fields_observe(unread, *row);
      step = script_run(run, std::move(*row), run.rows_in, true);
      // The error test must come first, since `*step` may only be read when a value is present.
      if (!step || *step == RowStep::Stop) break;
    }
  }

  // With 25 dropped rows the log holds 20 single lines and then this total of 25; with 20 or fewer
  // the single lines say it all.
  if (run.rows_dropped > kDroppedRowsLogged)
    run.log("warn", 0,
            fmt::format("{} rows dropped in all, {} of them logged above: the reject flow is off or its exit is not "
                        "connected",
                        run.rows_dropped, kDroppedRowsLogged));
  if (!run.script.expectations.empty()) emit_node_rule_stats(ctx.node, rule_stats(run.script.expectations));
  // Skipped after a script failure, which ends the loop before the remaining input has been looked
  // at; rule statistics and overflows are reported either way.
  if (step) unread_fields_report(unread, ctx.node);
  report_overflow_rows(ctx.node, run.overflow.rows);
  if (!step) return std::unexpected(std::move(step.error()));
  // A given-up attempt has been reported by its task already.
  if (ctx.cancel.stop_requested()) return std::unexpected(std::string());

  NodeStats stats{run.rows_in, run.rows_out, run.rows_rejected, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
