/*
 * Walks a compiled statement list and applies each statement to the shared ScriptRowState.
 * exec_script calls exec_stmt, which evaluates expressions through eval_in and calls exec_script
 * again for branches and loop bodies. Any outcome other than Done is returned at once through all
 * nesting levels, so a Skip inside a loop ends the whole script for the row, not just the pass.
 * Changes made before that point are not undone: row fields, variables, emitted rows and counts
 * stay as they are.
 */
#include "engine/expr/script_exec.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "engine/expr/eval_scope.hpp"
#include "engine/expr/truth.hpp"
#include "engine/rows/float_literal.hpp"
#include "engine/values/decimal.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

constexpr std::string_view kRepeatNotANumber = "repeat: the number of iterations is not a non-negative number";

// Reads the state as it is now, so an expression sees what earlier statements of the same row
// wrote.
Value eval_in(const CompiledExpr& expr, const ScriptRowState& state) {
  return eval_script_expr(expr, state.row, state.local, state.variables);
}

// The iteration count of a Repeat, or none when the value is no non-negative number.
std::optional<std::uint64_t> repeat_count(const Value& value) {
  // Stays empty for any other kind of value, which makes the Repeat fail.
  std::optional<double> number;
  if (const auto* i = std::get_if<std::int64_t>(&value)) number = static_cast<double>(*i);
  else if (const auto* f = std::get_if<double>(&value)) number = *f;
  else if (const auto* d = std::get_if<Decimal>(&value)) number = decimal_to_double(*d);
  else if (const auto* s = std::get_if<std::string>(&value)) number = read_float_literal(*s);
  // NaN needs its own test: it compares false with everything, so it would pass the sign check and
  // reach a cast that is undefined for it.
  if (!number || std::isnan(*number) || *number < 0) return std::nullopt;
  // 2^64: every double at or above it saturates.
  if (*number >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  // The fraction is dropped: 2.9 gives 2 passes and 0.5 gives none.
  return static_cast<std::uint64_t>(*number);
}

// The count goes up before the action is chosen, so it covers every unmet check, including
// warnings that are not logged. The message expression is evaluated only when its text is needed.
ScriptOutcome exec_expect(const CompiledStmt::Expect& s, ScriptRowState& state) {
  if (is_truthy(eval_in(s.cond, state))) return ScriptOutcome::done();
  ExpectLabel& rule = state.expectations.at(s.index);
  ++rule.violations;
  // Three unmet Warn checks leave violations at 3 but produce one log line, because the second and
  // third return here.
  if (s.action == ExpectAction::Warn && rule.violations > 1) return ScriptOutcome::done();
  std::string message = s.message ? value_to_text(eval_in(*s.message, state))
                                  : fmt::format("expectation not met: {}", rule.label);
  switch (s.action) {
    case ExpectAction::Reject: return ScriptOutcome::reject(std::move(message));
    case ExpectAction::Error: return ScriptOutcome::fail(std::move(message));
    case ExpectAction::Warn: break;
  }
  // The callback may be empty, and calling an empty std::function throws.
  if (state.log)
    state.log("warn", state.row_number,
              fmt::format("rule \"{}\" not met (first time at row {}): {} \xE2\x80\x94 every violation is counted "
                          "in the run summary",
                          rule.label, state.row_number, message));
  return ScriptOutcome::done();
}

ScriptOutcome exec_repeat(const CompiledStmt::Repeat& s, ScriptRowState& state) {
  // Evaluated once, before the first pass, so the body cannot change the number of passes.
  std::optional<std::uint64_t> count = repeat_count(eval_in(s.count, state));
  if (!count) return ScriptOutcome::fail(std::string(kRepeatNotANumber));
  // Checked before the loop, so a count that is too large fails without running the body at all.
  if (*count > kScriptLoopLimit)
    return ScriptOutcome::fail(
        fmt::format("repeat: {} iterations requested, the maximum is {}", *count, kScriptLoopLimit));
  for (std::uint64_t i = 1; i <= *count; ++i) {
    // Numbers the passes from 1: a count of 3 gives 1, 2 and 3. Nothing here removes the variable
    // afterwards, and a count of 0 never sets it.
    if (s.var_name) row_set(state.local, *s.var_name, Value(static_cast<std::int64_t>(i)));
    ScriptOutcome outcome = exec_script(s.body, state);
    if (outcome.kind != ScriptOutcome::Kind::Done) return outcome;
  }
  return ScriptOutcome::done();
}

ScriptOutcome exec_for(const CompiledStmt::For& s, ScriptRowState& state) {
  Value list = eval_in(s.list, state);
  // Points into `list`, which must therefore live until the loop ends. Text that merely looks like
  // an array is not accepted.
  const auto* json = std::get_if<Json>(&list);
  if (!json || !json->is_array()) return ScriptOutcome::fail("for: the expression is not an array");
  if (json->size() > kScriptLoopLimit)
    return ScriptOutcome::fail(fmt::format("for: {} elements, the maximum is {}", json->size(), kScriptLoopLimit));
  for (const Json& element : *json) {
    // Set anew before each pass, so a value the body gave this variable does not carry over to the
    // next one. An empty array runs no pass and leaves the variable unset.
    row_set(state.local, s.var_name, json_to_value(element));
    ScriptOutcome outcome = exec_script(s.body, state);
    if (outcome.kind != ScriptOutcome::Kind::Done) return outcome;
  }
  return ScriptOutcome::done();
}

ScriptOutcome exec_stmt(const CompiledStmt& stmt, ScriptRowState& state) {
  return std::visit(
      [&](const auto& s) -> ScriptOutcome {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, CompiledStmt::Let>) {
          row_set(state.local, s.name, eval_in(s.expr, state));
          return ScriptOutcome::done();
        } else if constexpr (std::is_same_v<S, CompiledStmt::Assign>) {
          // The expression is evaluated before the write, so a field can be computed from its own
          // old value.
          row_set(state.row, s.field, eval_in(s.expr, state));
          return ScriptOutcome::done();
        } else if constexpr (std::is_same_v<S, CompiledStmt::SetVar>) {
          state.variables.insert_or_assign(s.name, eval_in(s.expr, state));
          return ScriptOutcome::done();
        } else if constexpr (std::is_same_v<S, CompiledStmt::Do>) {
          (void)eval_in(s.expr, state);
          return ScriptOutcome::done();
        } else if constexpr (std::is_same_v<S, CompiledStmt::If>) {
          bool taken = is_truthy(eval_in(s.cond, state));
          // The branch's outcome is passed on unchanged. A missing else is an empty list and gives
          // Done.
          return exec_script(taken ? s.then : s.else_, state);
        } else if constexpr (std::is_same_v<S, CompiledStmt::Skip>) {
          return ScriptOutcome::skip();
        } else if constexpr (std::is_same_v<S, CompiledStmt::Reject>) {
          if (!s.reason) return ScriptOutcome::reject("rejected by the script");
          return ScriptOutcome::reject(value_to_text(eval_in(*s.reason, state)));
        } else if constexpr (std::is_same_v<S, CompiledStmt::Expect>) {
          return exec_expect(s, state);
        } else if constexpr (std::is_same_v<S, CompiledStmt::Log>) {
          // Evaluated even when there is no log callback.
          std::string text = value_to_text(eval_in(s.expr, state));
          if (state.log) state.log("info", state.row_number, std::move(text));
          return ScriptOutcome::done();
        } else if constexpr (std::is_same_v<S, CompiledStmt::Error>) {
          return ScriptOutcome::fail(value_to_text(eval_in(s.expr, state)));
        } else if constexpr (std::is_same_v<S, CompiledStmt::Emit>) {
          // Adds the row as it stands and lets the script go on. Assigning 1, emitting, assigning
          // 2 and emitting again yields two rows, with 1 and 2.
          state.emitted.push_back(state.row);
          return ScriptOutcome::done();
        } else if constexpr (std::is_same_v<S, CompiledStmt::Repeat>) {
          return exec_repeat(s, state);
        } else {
          static_assert(std::is_same_v<S, CompiledStmt::For>);
          return exec_for(s, state);
        }
      },
      stmt.kind);
}

}  // namespace

// The scope refers to the caller's variables and exists only for this call, so take() must produce
// the finished Value before returning.
Value eval_script_expr(const CompiledExpr& expr, const Row& row, const Row& local, const Variables& variables) {
  EvalScope scope;
  scope.add_input(kInputRow, row).add_input(kInputLocal, local);
  scope.variables = &variables;
  return eval_compiled(expr, scope).take();
}

// Runs the statements in order; an empty list is Done.
ScriptOutcome exec_script(const CompiledList& statements, ScriptRowState& state) {
  for (const CompiledStmt& stmt : statements) {
    ScriptOutcome outcome = exec_stmt(stmt, state);
    if (outcome.kind != ScriptOutcome::Kind::Done) return outcome;
  }
  return ScriptOutcome::done();
}

}  // namespace kx
