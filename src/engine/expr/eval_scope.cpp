/*
 * Resolves the names an expression uses: input rows, bare fields, variables and the parts of a
 * lambda call. Results are pointers and views into what the scope or tree holds, and nullptr or
 * nullopt means nothing was found. Lookup by input name lets the last one added win, which
 * scope_with_lambda relies on to put an inner lambda row in front of an outer one.
 */
#include "engine/expr/eval_scope.hpp"

#include <algorithm>

namespace kx {

namespace {

const Value* get_in(const Row& row, std::string_view field, std::size_t* hint) {
  return hint ? row_get_cached(row, field, *hint) : row_get(row, field);
}

// A missing input and a missing field both give nullptr, so the caller moves on to its next
// candidate. A found Value ends the search even when it holds Null.
const Value* field_of_input(const EvalScope& scope, std::string_view input, std::string_view field,
                            std::size_t* hint) {
  const Row* row = scope_lookup(scope, input);
  return row ? get_in(*row, field, hint) : nullptr;
}

}  // namespace

const Row* scope_lookup(const EvalScope& scope, std::string_view name) {
  for (std::size_t i = scope.inputs.size(); i-- > 0;) {
    const std::string_view n = scope.inputs[i].name;
    // Inputs are mostly added and looked up under one constant: its address answers first.
    if ((n.data() == name.data() && n.size() == name.size()) || n == name) return scope.inputs[i].row;
  }
  return nullptr;
}

const Value* resolve_scope_field(const EvalScope& scope, std::string_view field, std::size_t* hint) {
  // The common scope, a node's one input row: nothing else can name the field.
  if (scope.inputs.size() == 1 && scope.inputs[0].name == kInputRow) return get_in(*scope.inputs[0].row, field, hint);
  if (const Value* v = field_of_input(scope, kInputTransforms, field, hint)) return v;
  if (const Value* v = field_of_input(scope, kInputRow, field, hint)) return v;
  if (scope.main_input) {
    if (const Value* v = field_of_input(scope, *scope.main_input, field, hint)) return v;
  }
  // Distinct ordinary names, tried in ascending byte order.
  std::array<std::string_view, 8> small{};
  std::vector<std::string_view> large;
  std::size_t count = 0;
  // Repeated names are dropped because field_of_input goes to the last row of a name anyway.
  next_named_input(scope, [&](std::string_view n) {
    for (std::size_t i = 0; i < count; ++i)
      if ((i < small.size() ? small[i] : large[i - small.size()]) == n) return;
    if (count < small.size()) small[count] = n;
    else large.push_back(n);
    ++count;
  });
  if (count <= small.size()) {
    std::sort(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(count));
    for (std::size_t i = 0; i < count; ++i)
      if (const Value* v = field_of_input(scope, small[i], field, hint)) return v;
    return nullptr;
  }
  // With 10 distinct names, small is full with 8 and large holds 2; joining them before the sort
  // gives one order over all 10.
  large.insert(large.begin(), small.begin(), small.end());
  std::sort(large.begin(), large.end());
  for (std::string_view n : large)
    if (const Value* v = field_of_input(scope, n, field, hint)) return v;
  return nullptr;
}

EvalScope scope_with_lambda(const EvalScope& scope, const Row& row) {
  EvalScope out;
  out.variables = scope.variables;
  out.main_input = scope.main_input;
  out.inputs.reserve(scope.inputs.size() + 1);
  for (std::size_t i = 0; i < scope.inputs.size(); ++i) out.inputs.push_back(scope.inputs[i]);
  // Appended last, so scope_lookup meets it before an outer lambda's row. Only the address is
  // kept: row must outlive the returned scope, and later changes to it show through.
  out.inputs.push_back({kInputLambda, &row});
  return out;
}

const Value* scope_variable(const EvalScope& scope, std::string_view name) {
  if (!scope.variables) return nullptr;
  auto it = scope.variables->find(name);
  return it == scope.variables->end() ? nullptr : &it->second;
}

std::optional<LambdaParts> lambda_parts(const ExprNode& node) {
  const auto* call = std::get_if<ExprNode::FunctionCall>(&node.kind);
  if (!call || call->name != "lambda" || call->args.size() != 2) return std::nullopt;
  const auto* lit = std::get_if<ExprNode::Literal>(&call->args[0].kind);
  if (!lit) return std::nullopt;
  const auto* text = std::get_if<std::string>(&lit->value);
  if (!text) return std::nullopt;
  // param views the literal's text and body points into node, so the result is valid only while
  // node lives unchanged.
  return LambdaParts{*text, &call->args[1]};
}

// tree_list_function takes a name it does not test for as sum, so a name added here needs a branch
// there.
bool is_lambda_list_function(std::string_view name) {
  return name == "filter" || name == "count" || name == "any" || name == "all" || name == "map" || name == "sum";
}

}  // namespace kx
