/*
 * Turns a statement tree into its runnable form by recursion: compile_script_stmt handles one
 * statement and calls compile_script_list for nested bodies, which calls it back for each element.
 * One expectation vector is passed by reference through the whole recursion, and each compiled
 * Expect stores its position in it. The first error text travels up through every level and ends
 * the compilation.
 */
#include "engine/expr/script_compile.hpp"

#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace kx {
namespace {

// A required expression the reader always fills; a hand-built statement without
// one evaluates as Null.
CompiledExpr compile_required(const ExprPtr& expr) {
  if (!expr) return CompiledExpr{CompiledExpr::NullConstant{}};
  return compile_expr(*expr);
}

// Absence stays distinct from a Null value, because the interpreter supplies its own text when a
// reason or message is absent.
std::optional<CompiledExpr> compile_optional(const ExprPtr& expr) {
  if (!expr) return std::nullopt;
  return compile_expr(*expr);
}

}  // namespace

std::string_view expect_action_name(ExpectAction action) {
  switch (action) {
    case ExpectAction::Reject: return "reject";
    case ExpectAction::Warn: return "warn";
    case ExpectAction::Error: return "error";
  }
  // Reached only by a value outside the enumerators.
  return "reject";
}

// The match is exact and case-sensitive, so "Warn" gives no action.
std::optional<ExpectAction> expect_action_from_text(std::string_view text) {
  if (text == "reject") return ExpectAction::Reject;
  if (text == "warn") return ExpectAction::Warn;
  if (text == "error") return ExpectAction::Error;
  return std::nullopt;
}

// On failure, entries appended by earlier statements stay in `expectations`. A direct caller
// should drop the vector along with the error; compile_script does so by discarding its local
// script.
std::expected<CompiledStmt, std::string> compile_script_stmt(const ScriptStmt& stmt,
                                                             std::vector<ExpectLabel>& expectations) {
  using Result = std::expected<CompiledStmt, std::string>;
  return std::visit(
      [&](const auto& s) -> Result {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, ScriptStmt::Let>) {
          return CompiledStmt{CompiledStmt::Let{s.name, compile_required(s.expr)}};
        } else if constexpr (std::is_same_v<S, ScriptStmt::Assign>) {
          return CompiledStmt{CompiledStmt::Assign{s.field, compile_required(s.expr)}};
        } else if constexpr (std::is_same_v<S, ScriptStmt::SetVar>) {
          return CompiledStmt{CompiledStmt::SetVar{s.name, compile_required(s.expr)}};
        } else if constexpr (std::is_same_v<S, ScriptStmt::Do>) {
          return CompiledStmt{CompiledStmt::Do{compile_required(s.expr)}};
        } else if constexpr (std::is_same_v<S, ScriptStmt::If>) {
          CompiledExpr cond = compile_required(s.cond);
          // The then branch must be compiled before the else branch to keep expectations in script
          // order. With one Expect in each branch and an empty vector at the start, they get
          // positions 0 and 1.
          auto then = compile_script_list(s.then, expectations);
          if (!then) return std::unexpected(std::move(then.error()));
          auto else_ = compile_script_list(s.else_, expectations);
          if (!else_) return std::unexpected(std::move(else_.error()));
          return CompiledStmt{CompiledStmt::If{std::move(cond), std::move(*then), std::move(*else_)}};
        } else if constexpr (std::is_same_v<S, ScriptStmt::Skip>) {
          return CompiledStmt{CompiledStmt::Skip{}};
        } else if constexpr (std::is_same_v<S, ScriptStmt::Reject>) {
          return CompiledStmt{CompiledStmt::Reject{compile_optional(s.reason)}};
        } else if constexpr (std::is_same_v<S, ScriptStmt::Expect>) {
          // The action is checked before anything is appended, so an unknown word adds no entry.
          std::optional<ExpectAction> action = expect_action_from_text(s.action);
          if (!action)
            return std::unexpected(fmt::format("expect: unknown action \"{}\" (reject, warn or error)", s.action));
          // The entry must be appended before the index is taken from the size: the third Expect
          // makes the size 3 and gets index 2. An index is stored rather than a pointer because
          // later appends may move the vector's elements.
          expectations.push_back(ExpectLabel{s.label, *action, 0});
          CompiledStmt::Expect out{compile_required(s.cond), *action, expectations.size() - 1,
                                   compile_optional(s.message)};
          return CompiledStmt{std::move(out)};
        } else if constexpr (std::is_same_v<S, ScriptStmt::Log>) {
          return CompiledStmt{CompiledStmt::Log{compile_required(s.expr)}};
        } else if constexpr (std::is_same_v<S, ScriptStmt::Error>) {
          return CompiledStmt{CompiledStmt::Error{compile_required(s.expr)}};
        } else if constexpr (std::is_same_v<S, ScriptStmt::Emit>) {
          return CompiledStmt{CompiledStmt::Emit{}};
        } else if constexpr (std::is_same_v<S, ScriptStmt::Repeat>) {
          CompiledExpr count = compile_required(s.count);
          // The body is compiled once, whatever the count turns out to be, so an Expect inside it
          // has one counter shared by all passes.
          auto body = compile_script_list(s.body, expectations);
          if (!body) return std::unexpected(std::move(body.error()));
          return CompiledStmt{CompiledStmt::Repeat{std::move(count), s.varName, std::move(*body)}};
        } else {
          // A new statement kind without its own branch above stops the build here instead of
          // being treated as a For.
          static_assert(std::is_same_v<S, ScriptStmt::For>);
          CompiledExpr list = compile_required(s.list);
          auto body = compile_script_list(s.body, expectations);
          if (!body) return std::unexpected(std::move(body.error()));
          return CompiledStmt{CompiledStmt::For{s.varName, std::move(list), std::move(*body)}};
        }
      },
      stmt.kind);
}

std::expected<CompiledList, std::string> compile_script_list(const ScriptList& list,
                                                             std::vector<ExpectLabel>& expectations) {
  CompiledList out;
  out.reserve(list.size());
  for (const ScriptStmt& stmt : list) {
    auto compiled = compile_script_stmt(stmt, expectations);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    out.push_back(std::move(*compiled));
  }
  return out;
}

// Positions start at 0 for each script, so the statements are only meaningful together with the
// expectations filled here. Running them against another script's vector would count under the
// wrong labels or fail the bounds check in exec_expect.
std::expected<CompiledScript, std::string> compile_script(const ScriptList& list) {
  CompiledScript script;
  auto statements = compile_script_list(list, script.expectations);
  if (!statements) return std::unexpected(std::move(statements.error()));
  script.statements = std::move(*statements);
  return script;
}

}  // namespace kx
