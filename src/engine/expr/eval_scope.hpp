// EvalScope: what an expression can see while it is evaluated: named input rows,
// the lane variables and the main input. A scope borrows everything it names; the
// caller keeps the rows and variables alive while the scope is used. Building a
// scope of up to four inputs does not allocate. A scope is used by one thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expr/expr_tree.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace kx {

inline constexpr std::string_view kInputRow = "row";
inline constexpr std::string_view kInputLambda = "__lambda";
inline constexpr std::string_view kInputTransforms = "__transforms__";

struct ScopeInput {
  std::string_view name;
  const Row* row = nullptr;
};

// An ordered list of inputs: four held inline, more spill to the heap.
class ScopeInputs {
 public:
  ScopeInputs() = default;
  void reserve(std::size_t n) {
    if (n > kInline) spill_.reserve(n - kInline);
  }
  void push_back(ScopeInput in) {
    if (size_ < kInline) inline_[size_] = in;
    else spill_.push_back(in);
    ++size_;
  }
  std::size_t size() const { return size_; }
  const ScopeInput& operator[](std::size_t i) const { return i < kInline ? inline_[i] : spill_[i - kInline]; }

 private:
  static constexpr std::size_t kInline = 4;
  std::array<ScopeInput, kInline> inline_{};
  std::vector<ScopeInput> spill_;
  std::size_t size_ = 0;
};

struct EvalScope {
  ScopeInputs inputs;
  const Variables* variables = nullptr;   // nullptr reads as no variables
  std::optional<std::string_view> main_input;

  EvalScope& add_input(std::string_view name, const Row& row) {
    inputs.push_back({name, &row});
    return *this;
  }
};

// The row of the last input of that name.
const Row* scope_lookup(const EvalScope& scope, std::string_view name);
// The value a bare field name denotes: "__transforms__", "row", the main input, then
// the other inputs by ascending name. `hint`, when given, is the one position cache
// of the reference, used for each row tried.
const Value* resolve_scope_field(const EvalScope& scope, std::string_view field, std::size_t* hint = nullptr);
// Calls `fn(name)` for each ordinary input in list order, skipping the reserved names
// and the main input's name.
template <class Fn>
void next_named_input(const EvalScope& scope, Fn&& fn) {
  for (std::size_t i = 0; i < scope.inputs.size(); ++i) {
    std::string_view n = scope.inputs[i].name;
    if (n == kInputRow || n == kInputLambda || n == kInputTransforms) continue;
    if (scope.main_input && n == *scope.main_input) continue;
    fn(n);
  }
}
// A copy of the scope with one more input ("__lambda", row).
EvalScope scope_with_lambda(const EvalScope& scope, const Row& row);

const Value* scope_variable(const EvalScope& scope, std::string_view name);

struct LambdaParts {
  std::string_view param;
  const ExprNode* body;
};
// Present for a FunctionCall "lambda" with exactly two arguments whose first is a text Literal.
std::optional<LambdaParts> lambda_parts(const ExprNode& node);
// "filter", "count", "any", "all", "map", "sum" (exact case).
bool is_lambda_list_function(std::string_view name);

}  // namespace kx
