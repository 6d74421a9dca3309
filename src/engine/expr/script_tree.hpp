// ScriptStmt: one statement of the script node's program, as the designer writes it
// into the node's `body` setting, and the readers of statements and statement lists.
// Statements own their expressions and nested lists; immutable once read, they may
// be read from many threads at once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/expr/expr_tree.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct ScriptStmt;
using ScriptList = std::vector<ScriptStmt>;

struct ScriptStmt {
  struct Let { std::string name; ExprPtr expr; };
  struct Assign { std::string field; ExprPtr expr; };
  struct SetVar { std::string name; ExprPtr expr; };
  struct Do { ExprPtr expr; };
  struct If { ExprPtr cond; ScriptList then; ScriptList else_; };
  struct Skip {};
  struct Reject { ExprPtr reason; };  // may be null
  struct Expect { ExprPtr cond; std::string action; ExprPtr message; std::string label; };  // message may be null
  struct Log { ExprPtr expr; };
  struct Error { ExprPtr expr; };
  struct Emit {};
  struct Repeat { ExprPtr count; std::optional<std::string> varName; ScriptList body; };
  struct For { std::string varName; ExprPtr list; ScriptList body; };

  // Alternatives in kind order (index = kind position 0..12).
  using Kind = std::variant<Let, Assign, SetVar, Do, If, Skip, Reject, Expect, Log, Error, Emit, Repeat, For>;
  Kind kind;
};

std::expected<ScriptStmt, std::string> script_stmt_from_json(const Json& value);
// A JSON array of statements; anything else fails with the expectation "a sequence".
std::expected<ScriptList, std::string> script_list_from_json(const Json& value);

}  // namespace kx
