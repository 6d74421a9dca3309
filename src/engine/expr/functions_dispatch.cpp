// Name resolution, argument readers and sum_values of the built-in library.
#include <array>
#include <atomic>
#include <cstdio>
#include <vector>

#include "engine/expr/arith_overflow.hpp"
#include "engine/expr/conversions.hpp"
#include "engine/expr/functions.hpp"
#include "engine/expr/operators.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/text/case_mapping.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

namespace {

// Catalogue entries bucketed by name length, built once.
struct CatalogueIndex {
  // Longer names are left out of the index, and find_builtin rejects them before it indexes
  // by_length, so both places must use this one limit. The extra array slot is for names of
  // exactly 32 bytes.
  static constexpr std::size_t kMaxLen = 32;
  std::array<std::vector<const BuiltinEntry*>, kMaxLen + 1> by_length;
  CatalogueIndex() {
    // Pointers to the entries are kept, not copies, so the catalogue must stay in place for as
    // long as the index is used.
    for (const BuiltinEntry& e : builtin_catalogue())
      if (e.name.size() <= kMaxLen) by_length[e.name.size()].push_back(&e);
  }
};

const CatalogueIndex& catalogue_index() {
  // A function-local static is built on the first call, and the language makes that one-time
  // set-up hold even when several threads arrive together.
  static const CatalogueIndex index;
  return index;
}

std::atomic<CounterFunctionHook> g_counter_hook{nullptr};

}  // namespace

BuiltinFn find_builtin(std::string_view lower_name) {
  if (lower_name.size() > CatalogueIndex::kMaxLen) return nullptr;
  for (const BuiltinEntry* e : catalogue_index().by_length[lower_name.size()])
    if (e->name == lower_name) return e->fn;
  return nullptr;
}

// Copies the name as it is unless it holds an ASCII capital or a byte of 128 or more; only then is
// the full Unicode lower-casing run.
std::string builtin_lookup_name(std::string_view name) {
  for (char c : name) {
    // Plain char may be signed, in which case the test for 128 and above could not be true without
    // this cast.
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || b >= 128) return text_to_lower(name);
  }
  return std::string(name);
}

void set_counter_function_hook(CounterFunctionHook hook) { g_counter_hook.store(hook); }

bool is_counter_function(std::string_view n) { return n == "next" || n == "current" || n == "reset"; }

void report_unknown_function(std::string_view lower_name) {
  // The line is put together first and written with one call, so that output from other threads
  // does not land in the middle of it.
  std::string line = "[engine/expr] function '";
  line.append(lower_name);
  line += "' not implemented\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

Value call_resolved(std::string_view lower_name, BuiltinFn fn, std::span<Value> args) {
  // Counter names are handled before fn is looked at, so a catalogue entry with the same name
  // would not be reached through here.
  if (is_counter_function(lower_name)) {
    // The hook is loaded once into a local, so a change made by another thread cannot fall between
    // the null test and the call.
    if (CounterFunctionHook hook = g_counter_hook.load()) return hook(lower_name, args);
    // Without a hook, "next" gives 1 while "current" and "reset" give Null.
    if (lower_name == "next") return std::int64_t{1};
    return Null{};
  }
  if (fn) return fn(args);
  report_unknown_function(lower_name);
  return Null{};
}

// Applies the same test as builtin_lookup_name, but a name that is already lower-case goes on as a
// view without being copied.
Value call_builtin(std::string_view name, std::span<Value> args) {
  bool needs_lower = false;
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || b >= 128) {
      needs_lower = true;
      break;
    }
  }
  if (needs_lower) {
    std::string lower = text_to_lower(name);
    return call_resolved(lower, find_builtin(lower), args);
  }
  return call_resolved(name, find_builtin(name), args);
}

std::string arg_text(const Value* v) {
  if (!v || is_null(*v)) return {};
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  return value_to_text(*v);
}

std::optional<double> arg_number(const Value* v) {
  if (!v) return std::nullopt;
  switch (value_kind(*v)) {
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::Decimal:
    case ValueKind::String: return value_to_f64(*v);
    default: return std::nullopt;
  }
}

// Unlike arg_number, this does not read a Decimal: it gives no value, as do the other kinds not
// listed.
std::optional<std::int64_t> arg_integer(const Value* v) {
  if (!v) return std::nullopt;
  switch (value_kind(*v)) {
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::String: return value_to_i64(*v);
    default: return std::nullopt;
  }
}

// Anything but a JSON array gives an empty list, so a caller that must tell "not a list" from
// "empty list" has to check beforehand.
std::vector<Value> list_values(const Value& v) {
  std::vector<Value> out;
  if (const auto* j = std::get_if<Json>(&v); j && j->is_array()) {
    out.reserve(j->size());
    for (const Json& e : *j) out.push_back(json_to_value(e));
  }
  return out;
}

// Adds from left to right, starting at Int 0, which is also the answer for an empty list. Nulls,
// unreadable strings and other kinds are skipped. A Float makes the total a Float from then on.
Value sum_values(std::span<const Value> values) {
  Value total = std::int64_t{0};
  bool all_int = true;  // every number so far an Int: the sum must be one too
  for (const Value& raw : values) {
    Value number;
    switch (value_kind(raw)) {
      case ValueKind::Int:
      case ValueKind::Float:
      case ValueKind::Decimal: number = raw; break;
      case ValueKind::String: {
        const std::string& s = std::get<std::string>(raw);
        // A whole-number string counts as an Int, so " 12 " keeps all_int true; other numeric text
        // becomes a Decimal.
        if (auto i = parse_i64_strict(trim_unicode_white_space(s))) number = *i;
        else if (auto d = value_to_decimal(raw)) number = *d;
        else continue;
        break;
      }
      default: continue;
    }
    ValueKind tk = value_kind(total), nk = value_kind(number);
    all_int = all_int && nk == ValueKind::Int;
    std::int64_t next = 0;
    // If the addition overflows, next is not used and the last branch adds the same two numbers
    // again as Decimals.
    if (tk == ValueKind::Int && nk == ValueKind::Int &&
        !__builtin_add_overflow(std::get<std::int64_t>(total), std::get<std::int64_t>(number), &next)) {
      total = next;
    } else if (tk == ValueKind::Float || nk == ValueKind::Float) {
      auto a = value_to_f64(total), b = value_to_f64(number);
      if (!a || !b) continue;
      total = *a + *b;
    } else {
      // Decimals, and Ints whose running total left 64 bits: exact.
      auto a = value_to_decimal(total), b = value_to_decimal(number);
      auto sum = decimal_add(*a, *b);
      // A total beyond the decimal range has no meaningful value.
      if (!sum) {
        note_decimal_overflow();
        return Null{};
      }
      total = *sum;
    }
  }
  if (all_int && value_kind(total) == ValueKind::Decimal) {
    // A sum of Ints is an Int, or Null when it does not fit 64 bits.
    if (auto i = decimal_to_int(std::get<Decimal>(total))) return *i;
    note_int_overflow();
    return Null{};
  }
  return total;
}

}  // namespace kx
