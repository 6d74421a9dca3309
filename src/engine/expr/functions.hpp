// Built-in function library of the expression language: name resolution, the
// catalogue (one registration table, functions_catalogue.cpp), the shared argument
// readers and sum_values. Built-in functions never fail: unusable input gives Null.
// The library keeps no shared state of its own; it may run on any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/values/value.hpp"

namespace kx {

// A built-in: receives the evaluated arguments (it may move out of them).
using BuiltinFn = Value (*)(std::span<Value> args);

struct BuiltinEntry {
  std::string_view name;  // lower case
  BuiltinFn fn;           // nullptr: the name is catalogued but not available yet
};

// The catalogue: 120 names. Entries whose fn is nullptr answer as an unknown name.
std::span<const BuiltinEntry> builtin_catalogue();

// The function registered under a lower-case name, or nullptr.
BuiltinFn find_builtin(std::string_view lower_name);

// The name as call_builtin matches it: lower-cased when it holds an ASCII capital
// or a non-ASCII byte (Unicode lower case), else unchanged.
std::string builtin_lookup_name(std::string_view name);

// Resolves and runs a call; a name outside the library writes
// "[engine/expr] function '{}' not implemented" to standard error and gives Null.
Value call_builtin(std::string_view name, std::span<Value> args);
// The same with the name already lower-cased and looked up (`fn` may be nullptr).
Value call_resolved(std::string_view lower_name, BuiltinFn fn, std::span<Value> args);
void report_unknown_function(std::string_view lower_name);

// The lane counter functions ("next", "current", "reset") are answered by a hook
// that the executor installs; without one, next gives 1 and current/reset Null.
using CounterFunctionHook = Value (*)(std::string_view lower_name, std::span<Value> args);
void set_counter_function_hook(CounterFunctionHook hook);
bool is_counter_function(std::string_view lower_name);

// Sum of a value list: Int + Int is Int, a Float makes Float, Int with Decimal is
// exact Decimal; numeric texts count, other values are skipped. A sum of Ints is
// exact whatever the order (a running total may leave 64 bits on the way); one
// that ends beyond 64 bits, or a Decimal total beyond 96 bits, is Null, counted as
// an overflow (arith_overflow.hpp).
Value sum_values(std::span<const Value> values);

// Argument readers. `arg(args, i)` is nullptr past the end (absent).
inline const Value* arg(std::span<Value> args, std::size_t i) { return i < args.size() ? &args[i] : nullptr; }
std::string arg_text(const Value* v);
std::optional<double> arg_number(const Value* v);
std::optional<std::int64_t> arg_integer(const Value* v);
// A Json array's elements as values; anything else gives the empty list.
std::vector<Value> list_values(const Value& v);

// Family tables, registered in the catalogue.
Value fn_abs(std::span<Value>);
Value fn_ceil(std::span<Value>);
Value fn_floor(std::span<Value>);
Value fn_round(std::span<Value>);
Value fn_sqrt(std::span<Value>);
Value fn_power(std::span<Value>);
Value fn_log(std::span<Value>);
Value fn_log10(std::span<Value>);
Value fn_sign(std::span<Value>);
Value fn_negate(std::span<Value>);
Value fn_clamp(std::span<Value>);
Value fn_min(std::span<Value>);
Value fn_max(std::span<Value>);
Value fn_format_number(std::span<Value>);

Value fn_iif(std::span<Value>);
Value fn_coalesce(std::span<Value>);
Value fn_nullif(std::span<Value>);
Value fn_is_empty(std::span<Value>);
Value fn_to_bool(std::span<Value>);
Value fn_to_int(std::span<Value>);
Value fn_to_float(std::span<Value>);
Value fn_to_string(std::span<Value>);

Value fn_list(std::span<Value>);
Value fn_first(std::span<Value>);
Value fn_last(std::span<Value>);
Value fn_count(std::span<Value>);
Value fn_sum(std::span<Value>);
Value fn_any(std::span<Value>);
Value fn_all(std::span<Value>);
Value fn_join(std::span<Value>);
Value fn_keys(std::span<Value>);
Value fn_values(std::span<Value>);
Value fn_merge(std::span<Value>);
Value fn_get(std::span<Value>);
Value fn_get_path(std::span<Value>);
Value fn_decode_map(std::span<Value>);
Value fn_to_json(std::span<Value>);

}  // namespace kx
