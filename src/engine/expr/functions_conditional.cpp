// Conditional and conversion functions.
#include "engine/expr/conversions.hpp"
#include "engine/expr/functions.hpp"
#include "engine/expr/operators.hpp"
#include "engine/expr/truth.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

// Both branches arrive already evaluated; this only picks one. An absent condition counts as
// false, and a branch that was not passed gives Null: iif(false, 1) chooses index 2 of 2
// arguments.
Value fn_iif(std::span<Value> args) {
  const Value* cond = arg(args, 0);
  std::size_t chosen = cond && is_truthy(*cond) ? 1 : 2;
  if (chosen < args.size()) return std::move(args[chosen]);
  return Null{};
}

Value fn_coalesce(std::span<Value> args) {
  for (Value& v : args)
    if (!is_null(v)) return std::move(v);
  return Null{};
}

// An absent second argument is compared as Null. The first argument is moved out only after the
// comparison has read it.
Value fn_nullif(std::span<Value> args) {
  if (args.empty()) return Null{};
  static const Value kNull = Null{};
  const Value* other = arg(args, 1);
  if (values_equal(args[0], other ? *other : kNull)) return Null{};
  return std::move(args[0]);
}

Value fn_is_empty(std::span<Value> args) {
  const Value* v = arg(args, 0);
  return v ? is_empty_value(*v) : true;
}

Value fn_to_bool(std::span<Value> args) {
  const Value* v = arg(args, 0);
  return v ? is_truthy(*v) : false;
}

Value fn_to_int(std::span<Value> args) {
  const Value* v = arg(args, 0);
  // Value{Null{}} is spelled out so that both arms of the conditional share the type Value.
  return v ? int_value_of(*v) : Value{Null{}};
}

Value fn_to_float(std::span<Value> args) {
  const Value* v = arg(args, 0);
  if (v) {
    if (auto f = value_to_f64(*v)) return *f;
  }
  return Null{};
}

// An absent argument gives empty text here, where fn_to_int and fn_to_float give Null.
Value fn_to_string(std::span<Value> args) {
  const Value* v = arg(args, 0);
  return v ? value_to_text(*v) : std::string();
}

}  // namespace kx
