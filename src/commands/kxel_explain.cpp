/*
 * Parses an expression, sample rows and variables, puts them into one scope and returns the
 * explanation as JSON text. The arguments are read in turn and the first failure ends the call, so
 * nothing is evaluated on partly read input.
 */
#include "commands/kxel_explain.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/json_text_args.hpp"
#include "engine/expr/eval_scope.hpp"
#include "engine/expr/explain.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/rows/row_json.hpp"
#include "engine/values/value_json.hpp"

namespace kx::cmd {

CommandReply kxel_explain(std::string expr_json, std::string inputs_json,
                          std::optional<std::string> variables_json, std::optional<std::string> main_input) {
  auto tree = expr_node_from_text(expr_json);
  if (!tree) return std::unexpected(fmt::format("invalid expression tree: {}", tree.error()));

  auto inputs = read_json_object_text(inputs_json);
  if (!inputs) return std::unexpected(fmt::format("invalid input rows: {}", inputs.error()));
  std::vector<std::pair<std::string, Row>> rows;
  rows.reserve(inputs->size());
  for (auto& [name, value] : inputs->items()) {
    if (!value.is_object())
      return std::unexpected(fmt::format("the row of \"{}\" is not a JSON object", name));
    // The parsed inputs are not used again, so each row object is moved out of them.
    rows.emplace_back(name, row_from_tagged_json_object(std::move(value)));
  }

  Variables variables;
  if (variables_json && !is_blank_text(*variables_json)) {
    auto object = read_json_object_text(*variables_json);
    if (!object) return std::unexpected(fmt::format("invalid variables: {}", object.error()));
    variables = variables_from_json(std::move(*object));
  }

  // Filled only after all rows are gathered, so no later growth of the vector can move a row the
  // scope may refer to. The scope points at `variables`, which must outlive the evaluation.
  EvalScope scope;
  scope.inputs.reserve(rows.size());
  for (const auto& [name, row] : rows) scope.add_input(name, row);
  scope.variables = &variables;
  if (main_input) scope.main_input = *main_input;
  return Json(json_dump(explain_expr(*tree, scope)));
}

}  // namespace kx::cmd
