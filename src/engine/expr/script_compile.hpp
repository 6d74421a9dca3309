// CompiledStmt: a script statement prepared for running, with its expressions
// compiled, and the expectation list that counts how often each `Expect` of the
// script was not met. A script is compiled once per node run, before the first row.
//
// A compiled list is used by one node task: its expressions keep position caches
// (see CompiledExpr), so one list must not run on two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/expr/compiled.hpp"
#include "engine/expr/script_tree.hpp"

namespace kx {

enum class ExpectAction : std::uint8_t { Reject, Warn, Error };

// "reject", "warn", "error".
std::string_view expect_action_name(ExpectAction action);
// Exactly one of the three lower-case words.
std::optional<ExpectAction> expect_action_from_text(std::string_view text);

// One entry per `Expect` of the script, in script order, depth first.
struct ExpectLabel {
  std::string label;
  ExpectAction action = ExpectAction::Reject;
  std::uint64_t violations = 0;
  friend bool operator==(const ExpectLabel&, const ExpectLabel&) = default;
};

struct CompiledStmt;
using CompiledList = std::vector<CompiledStmt>;

struct CompiledStmt {
  struct Let { std::string name; CompiledExpr expr; };
  struct Assign { std::string field; CompiledExpr expr; };
  struct SetVar { std::string name; CompiledExpr expr; };
  struct Do { CompiledExpr expr; };
  struct If { CompiledExpr cond; CompiledList then; CompiledList else_; };
  struct Skip {};
  struct Reject { std::optional<CompiledExpr> reason; };
  struct Expect {
    CompiledExpr cond;
    ExpectAction action = ExpectAction::Reject;
    std::size_t index = 0;  // position in the expectation list
    std::optional<CompiledExpr> message;
  };
  struct Log { CompiledExpr expr; };
  struct Error { CompiledExpr expr; };
  struct Emit {};
  struct Repeat { CompiledExpr count; std::optional<std::string> var_name; CompiledList body; };
  struct For { std::string var_name; CompiledExpr list; CompiledList body; };

  using Kind = std::variant<Let, Assign, SetVar, Do, If, Skip, Reject, Expect, Log, Error, Emit, Repeat, For>;
  Kind kind;
};

struct CompiledScript {
  CompiledList statements;
  std::vector<ExpectLabel> expectations;
};

// Compiles one statement, appending its expectations (and those of nested
// statements) to `expectations`. The only failure is an `Expect` action other
// than "reject", "warn" or "error".
std::expected<CompiledStmt, std::string> compile_script_stmt(const ScriptStmt& stmt,
                                                             std::vector<ExpectLabel>& expectations);
// Compiles a list in order, stopping at the first failure.
std::expected<CompiledList, std::string> compile_script_list(const ScriptList& list,
                                                             std::vector<ExpectLabel>& expectations);
// A whole program with a fresh expectation list.
std::expected<CompiledScript, std::string> compile_script(const ScriptList& list);

}  // namespace kx
