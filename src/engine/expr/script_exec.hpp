// The script interpreter: runs a compiled statement list against one row. It
// changes the row, the row's local variables and the node's variables, appends
// rows to emit, counts unmet expectations and writes log lines through the
// caller's callback, and ends with an outcome that tells the caller what to do
// with the row. It never touches channels.
//
// Synchronous, no locks: the state belongs to the calling node task.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/compiled.hpp"
#include "engine/expr/script_compile.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace kx {

// The scope input that holds a row's local variables.
inline constexpr std::string_view kInputLocal = "__local";
// Most passes of one `Repeat` and most elements of one `For`.
inline constexpr std::uint64_t kScriptLoopLimit = 1000000;

struct ScriptOutcome {
  enum class Kind : std::uint8_t { Done, Skip, Reject, Fail };
  Kind kind = Kind::Done;
  std::string text;  // the reason of Reject, the message of Fail

  static ScriptOutcome done() { return {}; }
  static ScriptOutcome skip() { return {Kind::Skip, {}}; }
  static ScriptOutcome reject(std::string reason) { return {Kind::Reject, std::move(reason)}; }
  static ScriptOutcome fail(std::string message) { return {Kind::Fail, std::move(message)}; }
  friend bool operator==(const ScriptOutcome&, const ScriptOutcome&) = default;
};

// Receives the log lines of the script: level ("info" or "warn"), row number, text.
using ScriptLogFn = std::function<void(std::string_view level, std::uint64_t row_num, std::string text)>;

// What one row's run works on; every member outlives the call.
struct ScriptRowState {
  Row& row;                                // changed in place
  Row& local;                              // local variables, empty at the start of a row
  Variables& variables;                    // the node run's own copy of the lane variables
  std::uint64_t row_number = 0;            // 1-based; 0 without input
  std::vector<Row>& emitted;               // appended to by Emit
  std::vector<ExpectLabel>& expectations;  // counts of the node run
  const ScriptLogFn& log;
};

ScriptOutcome exec_script(const CompiledList& statements, ScriptRowState& state);

// Evaluates with the inputs "row" and "__local" (in that order) and the variables.
Value eval_script_expr(const CompiledExpr& expr, const Row& row, const Row& local, const Variables& variables);

}  // namespace kx
