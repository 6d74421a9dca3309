// CompiledExpr: an expression tree prepared once for evaluation per row. Constant
// operators, NOTs, NEGs and casts are folded; var, lambda_arg, decode_map with a
// literal pair list and the lambda list functions get dedicated forms; every field
// reference keeps its own column-position cache. eval_compiled gives the same value
// as eval_expr for the same tree and scope, but AND and OR skip a right operand
// that cannot change the result.
//
// A compiled expression is built and evaluated by one node task: evaluation writes
// the position caches, so one CompiledExpr must not be evaluated by two threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/expr/conversions.hpp"
#include "engine/expr/eval_scope.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/expr/functions.hpp"
#include "engine/values/value.hpp"

namespace kx {

// A value borrowed from the scope's rows, the compiled tree, a decode table or the
// process-wide constant Null; or an owned computed value. Copy a borrowed value
// that must outlive the scope.
class ValueRef {
 public:
  ValueRef() = default;
  static ValueRef borrow(const Value& v) {
    ValueRef r;
    r.ptr_ = &v;
    return r;
  }
  static ValueRef own(Value v) {
    ValueRef r;
    r.owned_ = std::move(v);
    return r;
  }
  static ValueRef null();
  const Value& get() const { return ptr_ ? *ptr_ : owned_; }
  operator const Value&() const { return get(); }
  bool is_borrowed() const { return ptr_ != nullptr; }
  Value take() && { return ptr_ ? *ptr_ : std::move(owned_); }

 private:
  const Value* ptr_ = nullptr;
  Value owned_;
};

struct CompiledDecodeMap {
  std::unordered_map<std::string, Value> table;
};

struct CompiledExpr;
using CompiledPtr = std::unique_ptr<CompiledExpr>;

enum class ListFunctionKind : std::uint8_t { Filter, Count, Any, All, Map, Sum };

struct CompiledExpr {
  struct Literal { Value value; };
  struct InputField { std::string input; std::string field; mutable std::size_t hint = 0; };
  struct BareField { std::string field; mutable std::size_t hint = 0; };
  struct Operation { BinaryOperator op; CompiledPtr left; CompiledPtr right; };
  struct And { CompiledPtr left; CompiledPtr right; };
  struct Or { CompiledPtr left; CompiledPtr right; };
  struct Not { CompiledPtr operand; };
  struct Neg { CompiledPtr operand; };
  struct VariableByName { std::string name; };
  struct VariableByExpr { CompiledPtr name; };
  struct NullConstant {};
  struct Call {
    std::string name;  // as matched by the library (lower case when needed)
    BuiltinFn fn;      // resolved once; nullptr answers as an unknown name per call
    std::vector<CompiledExpr> args;
  };
  struct ListFunction {
    ListFunctionKind kind;
    CompiledPtr list;
    std::string param;
    CompiledPtr body;
  };
  struct Decode { CompiledPtr key; CompiledDecodeMap table; CompiledPtr default_; };
  struct CaseArm { CompiledPtr condition; CompiledPtr value; };
  struct Case { std::vector<CaseArm> arms; CompiledPtr default_; };
  struct Cast { CompiledPtr operand; CastTarget target; };
  struct FieldAccess { CompiledPtr operand; std::string field; };
  struct IsNull { CompiledPtr operand; };
  struct IsNotNull { CompiledPtr operand; };
  struct Coalesce { std::vector<CompiledExpr> args; };

  using Form = std::variant<Literal, InputField, BareField, Operation, And, Or, Not, Neg, VariableByName,
                            VariableByExpr, NullConstant, Call, ListFunction, Decode, Case, Cast, FieldAccess,
                            IsNull, IsNotNull, Coalesce>;
  Form form;
};

CompiledExpr compile_expr(const ExprNode& tree);
ValueRef eval_compiled(const CompiledExpr& expr, const EvalScope& scope);
bool eval_as_bool(const CompiledExpr& expr, const EvalScope& scope);
// A FunctionCall "list" with an even number of Literal arguments, read as pairs
// (key text, value); the first pair of a key wins.
std::optional<CompiledDecodeMap> build_decode_table(const ExprNode& list_call);

// True for "var" in any case: the function that reads a lane variable.
bool is_var_name(std::string_view name);

}  // namespace kx
