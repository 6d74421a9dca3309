/*
 * Turns an expression tree into a CompiledExpr once, then evaluates that form against a scope for
 * each row. compile_expr works from the leaves up and hands function calls to compile_call, which
 * picks a dedicated form where the arguments allow it and a general call otherwise. eval_compiled
 * walks the result and passes values up as ValueRef, borrowed for literals, fields and decode
 * hits, so the compiled tree and the scope's rows must outlive what it returns. Folding watches
 * the thread's overflow counts, so that a constant that overflows is left to the rows.
 */
#include "engine/expr/compiled.hpp"
#include "engine/expr/arith_overflow.hpp"

#include "engine/expr/conversions.hpp"
#include "engine/expr/evaluate.hpp"
#include "engine/expr/list_steps.hpp"
#include "engine/expr/list_truth.hpp"
#include "engine/expr/operators.hpp"
#include "engine/expr/truth.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

namespace {

// ValueRef::null lends out this object, so it needs static lifetime: a borrowed Null can then
// outlive the scope and the tree.
const Value kConstantNull = Null{};

CompiledPtr boxed(CompiledExpr e) { return std::make_unique<CompiledExpr>(std::move(e)); }

// The pointer leads into `e`, so callers finish with it before they move the operand into its box.
const Value* literal_of(const CompiledExpr& e) {
  const auto* lit = std::get_if<CompiledExpr::Literal>(&e.form);
  return lit ? &lit->value : nullptr;
}

CompiledExpr literal(Value v) { return CompiledExpr{CompiledExpr::Literal{std::move(v)}}; }

std::optional<ListFunctionKind> list_function_kind(std::string_view name) {
  if (name == "filter") return ListFunctionKind::Filter;
  if (name == "count") return ListFunctionKind::Count;
  if (name == "any") return ListFunctionKind::Any;
  if (name == "all") return ListFunctionKind::All;
  if (name == "map") return ListFunctionKind::Map;
  if (name == "sum") return ListFunctionKind::Sum;
  return std::nullopt;
}

CompiledExpr compile_call(const ExprNode::FunctionCall& call) {
  const std::string& name = call.name;
  if (is_var_name(name)) {
    // var() without a name is Null, but as NullConstant, which literal_of does not recognise, so
    // operators above it are not folded.
    if (call.args.empty()) return CompiledExpr{CompiledExpr::NullConstant{}};
    CompiledExpr first = compile_expr(call.args[0]);
    if (const Value* lit = literal_of(first)) return CompiledExpr{CompiledExpr::VariableByName{value_to_text(*lit)}};
    return CompiledExpr{CompiledExpr::VariableByExpr{boxed(std::move(first))}};
  }
  // The list functions below take their lambda apart before it would be compiled. A lambda that
  // arrives here stands elsewhere or could not be taken apart, and is Null.
  if (name == "lambda") return literal(Null{});
  // Reads the lambda row that eval_list_function fills, as an ordinary field. A computed argument
  // name falls through to the general call.
  if (name == "lambda_arg" && !call.args.empty()) {
    if (const auto* lit = std::get_if<ExprNode::Literal>(&call.args[0].kind)) {
      if (const auto* field = std::get_if<std::string>(&lit->value))
        return CompiledExpr{CompiledExpr::InputField{std::string(kInputLambda), *field}};
    }
  }
  // When the pairs are not all literals the call goes on to the general form below. Without a
  // third argument default_ stays null, which evaluates to Null.
  if (name == "decode_map" && call.args.size() >= 2) {
    if (auto table = build_decode_table(call.args[1])) {
      CompiledExpr::Decode d{boxed(compile_expr(call.args[0])), std::move(*table), nullptr};
      if (call.args.size() >= 3) d.default_ = boxed(compile_expr(call.args[2]));
      return CompiledExpr{std::move(d)};
    }
  }
  if (auto kind = list_function_kind(name); kind && call.args.size() >= 2) {
    if (auto lambda = lambda_parts(call.args[1])) {
      return CompiledExpr{CompiledExpr::ListFunction{*kind, boxed(compile_expr(call.args[0])),
                                                     std::string(lambda->param), boxed(compile_expr(*lambda->body))}};
    }
  }
  // The function is looked up once, under the normalised name. Arguments may be folded but the
  // call is not, so a call with only literal arguments still runs on each evaluation.
  CompiledExpr::Call c;
  c.name = builtin_lookup_name(name);
  c.fn = find_builtin(c.name);
  c.args.reserve(call.args.size());
  for (const ExprNode& a : call.args) c.args.push_back(compile_expr(a));
  return CompiledExpr{std::move(c)};
}

ValueRef variable_ref(const EvalScope& scope, std::string_view name) {
  const Value* v = scope_variable(scope, name);
  return v ? ValueRef::own(*v) : ValueRef::null();
}

// Runs the body against elements placed one at a time in the lambda row. Anything but a JSON array
// gives Null, while an empty array gives an empty list for filter and 0 for count.
ValueRef eval_list_function(const CompiledExpr::ListFunction& f, const EvalScope& scope) {
  ValueRef list = eval_compiled(*f.list, scope);
  const auto* array = std::get_if<Json>(&list.get());
  if (!array || !array->is_array()) return ValueRef::null();
  const Row* outer = scope_lookup(scope, kInputLambda);
  // Starting from a copy of the enclosing lambda's row lets a nested body see the outer parameters
  // and keeps this loop's writes out of that row.
  Row work = outer ? *outer : row_new();
  EvalScope inner = scope_with_lambda(scope, work);
  auto body = [&](const Json& element) {
    // Each element replaces the one before it in `work`, so a borrowed result of the body must be
    // read or copied before the next call. Sum copies it with take().
    row_set(work, f.param, json_to_value(element));
    return eval_compiled(*f.body, inner);
  };
  switch (f.kind) {
    case ListFunctionKind::Filter: {
      Json out = Json::array();
      // Keeps the element, not the body's result: [1, 2, 3] with x > 1 gives [2, 3], and count
      // gives 2.
      for (const Json& e : *array)
        if (is_truthy(body(e).get())) out.push_back(e);
      return ValueRef::own(std::move(out));
    }
    case ListFunctionKind::Count: {
      std::int64_t n = 0;
      for (const Json& e : *array)
        if (is_truthy(body(e).get())) ++n;
      return ValueRef::own(n);
    }
    case ListFunctionKind::Any: return ValueRef::own(any_truthy_by(*array, body));
    case ListFunctionKind::All: return ValueRef::own(all_truthy_by(*array, body));
    case ListFunctionKind::Map:
      return ValueRef::own(lambda_map_compiled(*array, LambdaCompiledContext{work, f.param, scope, *f.body}));
    case ListFunctionKind::Sum: {
      std::vector<Value> results;
      results.reserve(array->size());
      for (const Json& e : *array) results.push_back(body(e).take());
      return ValueRef::own(sum_values(results));
    }
  }
  return ValueRef::null();
}

}  // namespace

ValueRef ValueRef::null() { return borrow(kConstantNull); }

// Declines with nullopt unless the node is a "list" call of literal pairs. An empty list passes
// and gives an empty table, so each key goes to the default.
std::optional<CompiledDecodeMap> build_decode_table(const ExprNode& node) {
  const auto* call = std::get_if<ExprNode::FunctionCall>(&node.kind);
  if (!call || call->name != "list" || call->args.size() % 2 != 0) return std::nullopt;
  for (const ExprNode& a : call->args)
    if (!std::holds_alternative<ExprNode::Literal>(a.kind)) return std::nullopt;
  CompiledDecodeMap map;
  for (std::size_t i = 0; i < call->args.size(); i += 2) {
    Value key = literal_to_value(std::get<ExprNode::Literal>(call->args[i].kind).value);
    Value value = literal_to_value(std::get<ExprNode::Literal>(call->args[i + 1].kind).value);
    // Keys are stored as text because the lookup uses the text of the evaluated key. try_emplace
    // ignores a repeated key: the pairs ("a", 1), ("a", 2) map "a" to 1.
    map.table.try_emplace(value_to_text(key), std::move(value));
  }
  return map;
}

// Operands are compiled first, so folding climbs: in (1 + 2) * 3 the sum becomes the literal 3 and
// the product then 9. IS NULL, CASE, COALESCE and field access keep their forms even over
// literals.
CompiledExpr compile_expr(const ExprNode& tree) {
  using N = ExprNode;
  using C = CompiledExpr;
  return std::visit(
      [&](const auto& n) -> CompiledExpr {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, N::Literal>) {
          return literal(literal_to_value(n.value));
        } else if constexpr (std::is_same_v<T, N::FieldRef>) {
          return C{C::InputField{n.input, n.field}};
        } else if constexpr (std::is_same_v<T, N::DirectFieldRef>) {
          return C{C::BareField{n.field}};
        } else if constexpr (std::is_same_v<T, N::BinaryOp>) {
          C left = compile_expr(*n.left), right = compile_expr(*n.right);
          const Value* l = literal_of(left);
          const Value* r = literal_of(right);
          // This comes before the And and Or forms so that they are folded too. One literal side
          // is not enough.
          if (l && r) {
            // An overflow is left to each evaluation, so that the rows that meet it are counted.
            const std::uint64_t before = overflows_so_far();
            Value folded = apply_binary_op(n.op, *l, *r);
            // 9223372036854775807 + 1 raises the count here, so its Null is dropped and the
            // Operation is kept. A trial made before row_begins adds no row to OverflowRows, whose
            // mark is taken afterwards.
            if (overflows_so_far() == before) return literal(std::move(folded));
          }
          if (n.op == BinaryOperator::AND) return C{C::And{boxed(std::move(left)), boxed(std::move(right))}};
          if (n.op == BinaryOperator::OR) return C{C::Or{boxed(std::move(left)), boxed(std::move(right))}};
          return C{C::Operation{n.op, boxed(std::move(left)), boxed(std::move(right))}};
        } else if constexpr (std::is_same_v<T, N::UnaryOp>) {
          C operand = compile_expr(*n.expr);
          if (const Value* v = literal_of(operand)) {
            const std::uint64_t before = overflows_so_far();
            Value folded = n.op == UnaryOperator::NEG ? negate_value(*v) : not_value(*v);
            if (overflows_so_far() == before) return literal(std::move(folded));
          }
          if (n.op == UnaryOperator::NEG) return C{C::Neg{boxed(std::move(operand))}};
          return C{C::Not{boxed(std::move(operand))}};
        } else if constexpr (std::is_same_v<T, N::FunctionCall>) {
          return compile_call(n);
        } else if constexpr (std::is_same_v<T, N::CaseWhen>) {
          C::Case c;
          c.arms.reserve(n.branches.size());
          for (const auto& b : n.branches)
            c.arms.push_back(C::CaseArm{boxed(compile_expr(*b.condition)), boxed(compile_expr(*b.value))});
          if (n.default_) c.default_ = boxed(compile_expr(*n.default_));
          return C{std::move(c)};
        } else if constexpr (std::is_same_v<T, N::Cast>) {
          C operand = compile_expr(*n.expr);
          if (const Value* v = literal_of(operand)) {
            const std::uint64_t before = overflows_so_far();
            Value folded = cast_value(*v, n.target_type);
            // Casting the literal 1e19 to int overflows, so the Cast is kept and counts at each
            // evaluation.
            if (overflows_so_far() == before) return literal(std::move(folded));
          }
          return C{C::Cast{boxed(std::move(operand)), cast_target(n.target_type)}};
        } else if constexpr (std::is_same_v<T, N::FieldAccess>) {
          return C{C::FieldAccess{boxed(compile_expr(*n.expr)), n.field}};
        } else if constexpr (std::is_same_v<T, N::IsNull>) {
          return C{C::IsNull{boxed(compile_expr(*n.expr))}};
        } else if constexpr (std::is_same_v<T, N::IsNotNull>) {
          return C{C::IsNotNull{boxed(compile_expr(*n.expr))}};
        } else {
          // A node kind without a branch above lands here, so a new kind needs a branch of its
          // own.
          C::Coalesce c;
          c.args.reserve(n.args.size());
          for (const ExprNode& a : n.args) c.args.push_back(compile_expr(a));
          return C{std::move(c)};
        }
      },
      tree.kind);
}

ValueRef eval_compiled(const CompiledExpr& expr, const EvalScope& scope) {
  using C = CompiledExpr;
  return std::visit(
      [&](const auto& f) -> ValueRef {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, C::Literal>) {
          return ValueRef::borrow(f.value);
        } else if constexpr (std::is_same_v<T, C::InputField>) {
          // A missing input and a missing field both give Null.
          const Row* row = scope_lookup(scope, f.input);
          const Value* v = row ? row_get_cached(*row, f.field, f.hint) : nullptr;
          return v ? ValueRef::borrow(*v) : ValueRef::null();
        } else if constexpr (std::is_same_v<T, C::BareField>) {
          const Value* v = resolve_scope_field(scope, f.field, &f.hint);
          return v ? ValueRef::borrow(*v) : ValueRef::null();
        } else if constexpr (std::is_same_v<T, C::Operation>) {
          ValueRef l = eval_compiled(*f.left, scope);
          ValueRef r = eval_compiled(*f.right, scope);
          return ValueRef::own(apply_binary_op(f.op, l.get(), r.get()));
        } else if constexpr (std::is_same_v<T, C::And>) {
          ValueRef l = eval_compiled(*f.left, scope);
          // Only a left side that is neither Null nor truthy settles an AND; after Null the right
          // side is still evaluated and logic_and combines the two. A skipped right side counts no
          // overflow.
          if (!is_null(l.get()) && !is_truthy(l.get())) return ValueRef::own(false);
          ValueRef r = eval_compiled(*f.right, scope);
          return ValueRef::own(logic_and(l.get(), r.get()));
        } else if constexpr (std::is_same_v<T, C::Or>) {
          ValueRef l = eval_compiled(*f.left, scope);
          if (is_truthy(l.get())) return ValueRef::own(true);
          ValueRef r = eval_compiled(*f.right, scope);
          return ValueRef::own(logic_or(l.get(), r.get()));
        } else if constexpr (std::is_same_v<T, C::Not>) {
          return ValueRef::own(not_value(eval_compiled(*f.operand, scope).get()));
        } else if constexpr (std::is_same_v<T, C::Neg>) {
          return ValueRef::own(negate_value(eval_compiled(*f.operand, scope).get()));
        } else if constexpr (std::is_same_v<T, C::VariableByName>) {
          return variable_ref(scope, f.name);
        } else if constexpr (std::is_same_v<T, C::VariableByExpr>) {
          return variable_ref(scope, value_to_text(eval_compiled(*f.name, scope).get()));
        } else if constexpr (std::is_same_v<T, C::NullConstant>) {
          return ValueRef::null();
        } else if constexpr (std::is_same_v<T, C::Call>) {
          std::vector<Value> args;
          args.reserve(f.args.size());
          for (const CompiledExpr& a : f.args) args.push_back(eval_compiled(a, scope).take());
          return ValueRef::own(call_resolved(f.name, f.fn, args));
        } else if constexpr (std::is_same_v<T, C::ListFunction>) {
          return eval_list_function(f, scope);
        } else if constexpr (std::is_same_v<T, C::Decode>) {
          ValueRef key = eval_compiled(*f.key, scope);
          // A Null key skips the table, so it cannot match an entry by its text, and takes the
          // default.
          if (!is_null(key.get())) {
            auto it = f.table.table.find(value_to_text(key.get()));
            if (it != f.table.table.end()) return ValueRef::borrow(it->second);
          }
          return f.default_ ? eval_compiled(*f.default_, scope) : ValueRef::null();
        } else if constexpr (std::is_same_v<T, C::Case>) {
          // Evaluation ends at the first truthy condition, so later conditions and the values of
          // other arms are not computed and count no overflow.
          for (const auto& arm : f.arms)
            if (is_truthy(eval_compiled(*arm.condition, scope).get())) return eval_compiled(*arm.value, scope);
          return f.default_ ? eval_compiled(*f.default_, scope) : ValueRef::null();
        } else if constexpr (std::is_same_v<T, C::Cast>) {
          return ValueRef::own(cast_value(eval_compiled(*f.operand, scope).get(), f.target));
        } else if constexpr (std::is_same_v<T, C::FieldAccess>) {
          Value v = field_access_value(eval_compiled(*f.operand, scope).get(), f.field);
          return is_null(v) ? ValueRef::null() : ValueRef::own(std::move(v));
        } else if constexpr (std::is_same_v<T, C::IsNull>) {
          return ValueRef::own(is_null(eval_compiled(*f.operand, scope).get()));
        } else if constexpr (std::is_same_v<T, C::IsNotNull>) {
          return ValueRef::own(!is_null(eval_compiled(*f.operand, scope).get()));
        } else {
          // Only Null is passed over: coalesce(Null, 0, x) is 0, and x is not evaluated. Returning
          // the local `v` works because a borrowed pointer leads outside it and an owned value
          // moves with it.
          for (const CompiledExpr& a : f.args) {
            ValueRef v = eval_compiled(a, scope);
            if (!is_null(v.get())) return v;
          }
          return ValueRef::null();
        }
      },
      expr.form);
}

bool eval_as_bool(const CompiledExpr& expr, const EvalScope& scope) {
  return is_truthy(eval_compiled(expr, scope).get());
}

// "var" in any case: the call that reads a lane variable.
bool is_var_name(std::string_view name) {
  // Setting bit 0x20 turns an ASCII capital into its small letter ('V' 0x56 becomes 'v' 0x76), and
  // no third character gives the same letter. The length test comes first to keep the indexes in
  // range.
  return name.size() == 3 && (name[0] | 0x20) == 'v' && (name[1] | 0x20) == 'a' && (name[2] | 0x20) == 'r';
}

}  // namespace kx
