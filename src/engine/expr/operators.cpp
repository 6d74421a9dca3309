/*
 * Evaluates operators on dynamically typed values and finds the MIN or MAX of value lists.
 * apply_binary_op switches on the operator: arithmetic picks Int, Float or Decimal code from the
 * operand kinds, comparisons answer Null for a Null operand before asking values_equal or
 * compare_operands, and logic has its own Null rules. For extremes, numeric_extreme_add updates a
 * NumericExtreme value by value and numeric_extreme_result reads the answer from it. exact_decimal
 * decides what counts as exact there and in values_as_decimals.
 */
#include "engine/expr/operators.hpp"

#include <cmath>
#include <limits>

#include "engine/expr/arith_overflow.hpp"
#include "engine/expr/conversions.hpp"
#include "engine/rows/compare_values.hpp"
#include "engine/expr/truth.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr std::int64_t kSmallestInt = std::numeric_limits<std::int64_t>::min();

bool is_number(const Value& v) {
  ValueKind k = value_kind(v);
  return k == ValueKind::Int || k == ValueKind::Float || k == ValueKind::Decimal;
}

bool is_zero_divisor(const Value& v) {
  switch (value_kind(v)) {
    case ValueKind::Int: return std::get<std::int64_t>(v) == 0;
    case ValueKind::Float: return std::get<double>(v) == 0.0;
    case ValueKind::Decimal: return decimal_is_zero(std::get<Decimal>(v));
    default: return false;
  }
}

std::optional<double> number_as_double(const Value& v) {
  switch (value_kind(v)) {
    case ValueKind::Int: return static_cast<double>(std::get<std::int64_t>(v));
    case ValueKind::Float: return std::get<double>(v);
    case ValueKind::Decimal: return decimal_to_double(std::get<Decimal>(v));
    default: return std::nullopt;
  }
}

Value text_concat(const Value& a, const Value& b) {
  std::string out = value_to_text(a);
  out += value_to_text(b);
  return out;
}

// The Int result, or Null (counted as an overflow) when it does not fit 64 bits.
Value int_arith(BinaryOperator op, std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  bool overflow = false;
  switch (op) {
    case BinaryOperator::ADD: overflow = __builtin_add_overflow(a, b, &r); break;
    case BinaryOperator::SUB: overflow = __builtin_sub_overflow(a, b, &r); break;
    case BinaryOperator::MUL: overflow = __builtin_mul_overflow(a, b, &r); break;
    case BinaryOperator::DIV:
      if (b == 0) return Null{};
      // The smallest Int divided by -1 would be 2^63, one above the largest Int, and the division
      // itself is undefined in C++, so it must not run. Other quotients are cut toward zero: -7 /
      // 2 gives -3.
      overflow = a == kSmallestInt && b == -1;
      if (!overflow) r = a / b;
      break;
    case BinaryOperator::MOD:
      if (b == 0) return Null{};
      // A remainder by -1 is 0 for every a, and answering here avoids the undefined smallest Int %
      // -1. Other remainders take the sign of a: -7 % 2 gives -1.
      if (b == -1) return std::int64_t{0};
      return a % b;
    default: return Null{};
  }
  if (overflow) [[unlikely]] {
    note_int_overflow();
    return Null{};
  }
  return r;
}

// No overflow is counted here: a result too large for a double becomes an infinity. A DIV by zero
// does not arrive, as arithmetic has already answered Null.
Value float_arith(BinaryOperator op, double a, double b) {
  switch (op) {
    case BinaryOperator::ADD: return a + b;
    case BinaryOperator::SUB: return a - b;
    case BinaryOperator::MUL: return a * b;
    case BinaryOperator::DIV: return a / b;
    case BinaryOperator::MOD: return std::fmod(a, b);
    default: return Null{};
  }
}

Value decimal_arith(BinaryOperator op, const Decimal& a, const Decimal& b) {
  std::optional<Decimal> r;
  switch (op) {
    case BinaryOperator::ADD: r = decimal_add(a, b); break;
    case BinaryOperator::SUB: r = decimal_sub(a, b); break;
    case BinaryOperator::MUL: r = decimal_mul(a, b); break;
    case BinaryOperator::DIV: r = decimal_div(a, b); break;
    case BinaryOperator::MOD: r = decimal_rem(a, b); break;
    default: break;
  }
  if (r) return *r;
  // Apart from a remainder by zero, what gives none is a result beyond the range.
  if (!decimal_is_zero(b)) note_decimal_overflow();
  return Null{};
}

Value arithmetic(BinaryOperator op, const Value& l, const Value& r) {
  // Must come before the number checks: with a text on either side ADD joins, so 1 + "2" is "12".
  // The other arithmetic operators do not read texts as numbers, so "3" * 2 is Null.
  if (op == BinaryOperator::ADD &&
      (std::holds_alternative<std::string>(l) || std::holds_alternative<std::string>(r)))
    return text_concat(l, r);
  if (op == BinaryOperator::DIV && is_zero_divisor(r)) return Null{};
  if (!is_number(l) || !is_number(r)) return Null{};
  ValueKind lk = value_kind(l), rk = value_kind(r);
  if (lk == ValueKind::Int && rk == ValueKind::Int)
    return int_arith(op, std::get<std::int64_t>(l), std::get<std::int64_t>(r));
  // One Float makes the whole operation Float, so a Decimal operand goes through a double and may
  // lose digits. Both conversions succeed because is_number held for each side.
  if (lk == ValueKind::Float || rk == ValueKind::Float) {
    auto a = number_as_double(l), b = number_as_double(r);
    if (!a || !b) return Null{};
    return float_arith(op, *a, *b);
  }
  // Int with Decimal, or Decimal with Decimal: exact.
  Decimal a = lk == ValueKind::Int ? decimal_from_int(std::get<std::int64_t>(l)) : std::get<Decimal>(l);
  Decimal b = rk == ValueKind::Int ? decimal_from_int(std::get<std::int64_t>(r)) : std::get<Decimal>(r);
  return decimal_arith(op, a, b);
}

std::partial_ordering order_of(double a, double b) { return a <=> b; }

std::partial_ordering compare_texts(const std::string& a, const std::string& b) {
  int c = a.compare(b);
  return c < 0 ? std::partial_ordering::less
         : c > 0 ? std::partial_ordering::greater
                 : std::partial_ordering::equivalent;
}

bool is_int_or_float(const Value& v) {
  ValueKind k = value_kind(v);
  return k == ValueKind::Int || k == ValueKind::Float;
}

}  // namespace

// Exact decimals are tried first, so large Ints and Decimals are not blurred by rounding to
// double. Only when a side has no Decimal are both read as doubles, and a side without any number
// makes the pair unordered.
std::partial_ordering compare_numeric(const Value& a, const Value& b) {
  auto da = value_to_decimal(a);
  if (da) {
    if (auto db = value_to_decimal(b)) {
      auto c = decimal_compare(*da, *db);
      return c < 0 ? std::partial_ordering::less
             : c > 0 ? std::partial_ordering::greater
                     : std::partial_ordering::equivalent;
    }
  }
  auto as_double = [](const Value& v) -> std::optional<double> {
    if (auto d = number_as_double(v)) return d;
    if (const auto* s = std::get_if<std::string>(&v)) return parse_f64(trim_unicode_white_space(*s));
    return std::nullopt;
  };
  auto fa = as_double(a);
  if (!fa) return std::partial_ordering::unordered;
  auto fb = as_double(b);
  if (!fb) return std::partial_ordering::unordered;
  return order_of(*fa, *fb);
}

// Null equals only Null. Two Strings are compared as bytes, so "5" and "5.0" differ, while Int 5
// equals "5.0" because one number is enough to compare by value. Pairs that stay unordered as
// numbers fall back to comparing their texts.
bool values_equal(const Value& a, const Value& b) {
  bool an = is_null(a), bn = is_null(b);
  if (an) return bn;
  if (bn) return false;
  ValueKind ak = value_kind(a), bk = value_kind(b);
  if (ak == ValueKind::Bool && bk == ValueKind::Bool) return std::get<bool>(a) == std::get<bool>(b);
  if (ak == ValueKind::Int && bk == ValueKind::Int) return std::get<std::int64_t>(a) == std::get<std::int64_t>(b);
  // The tolerance is absolute: 0.1 + 0.2 differs from 0.3 by about 5.6e-17, below kEpsilon, and
  // counts as equal.
  if (is_int_or_float(a) && is_int_or_float(b))
    return std::fabs(*number_as_double(a) - *number_as_double(b)) < kEpsilon;
  if (ak == ValueKind::String && bk == ValueKind::String) return std::get<std::string>(a) == std::get<std::string>(b);
  if (is_number(a) || is_number(b)) {
    auto c = compare_numeric(a, b);
    if (c != std::partial_ordering::unordered) return c == std::partial_ordering::equivalent;
  }
  return value_to_text(a) == value_to_text(b);
}

std::partial_ordering compare_operands(const Value& a, const Value& b) {
  bool an = is_null(a), bn = is_null(b);
  if (an) return bn ? std::partial_ordering::equivalent : std::partial_ordering::less;
  if (bn) return std::partial_ordering::greater;
  ValueKind ak = value_kind(a), bk = value_kind(b);
  if (ak == ValueKind::Int && bk == ValueKind::Int) return std::get<std::int64_t>(a) <=> std::get<std::int64_t>(b);
  if (is_int_or_float(a) && is_int_or_float(b)) return order_of(*number_as_double(a), *number_as_double(b));
  // Two Strings are not read as numbers: "10" comes before "9", yet Int 10 against "9" goes to
  // compare_numeric and is greater.
  if (ak == ValueKind::String && bk == ValueKind::String)
    return compare_texts(std::get<std::string>(a), std::get<std::string>(b));
  if (is_number(a) || is_number(b)) return compare_numeric(a, b);
  return compare_texts(value_to_text(a), value_to_text(b));
}

Value logic_and(const Value& a, const Value& b) {
  bool an = is_null(a), bn = is_null(b);
  // A false operand decides even beside a Null: Null AND false is false, Null AND true is Null.
  // Both operands arrive already evaluated, so nothing is short-circuited here.
  if ((!an && !is_truthy(a)) || (!bn && !is_truthy(b))) return false;
  if (an || bn) return Null{};
  return true;
}

Value logic_or(const Value& a, const Value& b) {
  bool an = is_null(a), bn = is_null(b);
  // Mirror of logic_and: one truthy operand outweighs a Null, so Null OR true is true and Null OR
  // false is Null.
  if ((!an && is_truthy(a)) || (!bn && is_truthy(b))) return true;
  if (an || bn) return Null{};
  return false;
}

Value not_value(const Value& a) {
  if (is_null(a)) return Null{};
  return !is_truthy(a);
}

Value negate_value(const Value& a) {
  if (const auto* i = std::get_if<std::int64_t>(&a)) {
    // Caught before the minus sign, since signed overflow is undefined in C++.
    if (*i == kSmallestInt) [[unlikely]] {
      note_int_overflow();
      return Null{};
    }
    return -*i;
  }
  if (const auto* f = std::get_if<double>(&a)) return -*f;
  return Null{};
}

Value apply_binary_op(BinaryOperator op, const Value& l, const Value& r) {
  switch (op) {
    case BinaryOperator::ADD:
    case BinaryOperator::SUB:
    case BinaryOperator::MUL:
    case BinaryOperator::DIV:
    case BinaryOperator::MOD: return arithmetic(op, l, r);
    case BinaryOperator::EQ:
    case BinaryOperator::NE: {
      if (is_null(l) || is_null(r)) return Null{};
      bool eq = values_equal(l, r);
      return op == BinaryOperator::EQ ? eq : !eq;
    }
    case BinaryOperator::LT:
    case BinaryOperator::LTE:
    case BinaryOperator::GT:
    case BinaryOperator::GTE: {
      if (is_null(l) || is_null(r)) return Null{};
      // An unordered result matches none of the four tests, so 5 < "abc" and 5 >= "abc" are both
      // false. GTE therefore cannot be rewritten as the opposite of LT.
      auto c = compare_operands(l, r);
      switch (op) {
        case BinaryOperator::LT: return c == std::partial_ordering::less;
        case BinaryOperator::LTE: return c == std::partial_ordering::less || c == std::partial_ordering::equivalent;
        case BinaryOperator::GT: return c == std::partial_ordering::greater;
        default: return c == std::partial_ordering::greater || c == std::partial_ordering::equivalent;
      }
    }
    case BinaryOperator::AND: return logic_and(l, r);
    case BinaryOperator::OR: return logic_or(l, r);
    case BinaryOperator::CONCAT: return text_concat(l, r);
    case BinaryOperator::COALESCE: return is_null(l) ? r : l;
  }
  return Null{};
}

std::optional<Decimal> exact_decimal(const Value& v) {
  switch (value_kind(v)) {
    case ValueKind::Int: return decimal_from_int(std::get<std::int64_t>(v));
    case ValueKind::Decimal: return std::get<Decimal>(v);
    case ValueKind::String:
      if (auto d = parse_decimal_text(trim_unicode_white_space(std::get<std::string>(v)))) return *d;
      return std::nullopt;
    // A Float is refused even when it is whole, such as 2.0, so a single Float ends exact mode in
    // the running totals and extremes.
    default: return std::nullopt;
  }
}

std::optional<DecimalList> values_as_decimals(std::span<const Value> values) {
  DecimalList out;
  out.values.reserve(values.size());
  for (const Value& v : values) {
    auto d = exact_decimal(v);
    // One value without an exact number, a Null included, voids the whole list. An empty list
    // gives an empty result with all_int still true.
    if (!d) return std::nullopt;
    out.values.push_back(*d);
    out.all_int = out.all_int && value_kind(v) == ValueKind::Int;
  }
  return out;
}

void numeric_extreme_add(NumericExtreme& e, const Value& v) {
  if (is_null(v)) return;
  const ValueKind kind = value_kind(v);
  if (e.value_order) {
    if (!e.any) {
      e.kind = kind;
      e.ordered_best = v;
    } else if (e.kind == kind && (kind == ValueKind::String || kind == ValueKind::Date || kind == ValueKind::DateTime)) {
      const auto c = compare_values(&v, &e.ordered_best);
      if (e.want_max ? c > 0 : c < 0) e.ordered_best = v;
    } else if (e.kind != kind) {
      // Null marks mixed kinds for good: Null values returned at the top, so no later kind can
      // match it again.
      e.kind = ValueKind::Null;
    }
  }
  // Taken before any is set, and after the block above, which also needs the old flag. The first
  // exact value must be stored without a comparison, because exact_best_decimal does not yet hold
  // a real candidate.
  const bool first = !e.any;
  e.any = true;

  if (e.exact) {
    const std::optional<Decimal> d = exact_decimal(v);
    if (!d) {
      e.exact = false;
    } else if (first || (e.want_max ? decimal_compare(*d, e.exact_best_decimal) > 0
                                    : decimal_compare(*d, e.exact_best_decimal) < 0)) {
      // Strict comparison keeps the first of equal values: MAX of Int 2 and then Decimal 2.0 stays
      // Int 2. A text wins as its number, so "2.5" comes back as a Decimal.
      e.exact_best_decimal = *d;
      if (kind == ValueKind::String) e.exact_best = *d;
      else e.exact_best = v;
    }
  }

  // Values with a double; NaN candidates are skipped so that the answer does not
  // depend on where a NaN stands.
  std::optional<double> d = number_as_double(v);
  if (!d) {
    if (const auto* s = std::get_if<std::string>(&v)) d = parse_f64(*s);
  }
  if (!d) return;
  // Comparisons with NaN are false, so a NaN stored as the best could never be replaced. The first
  // one is set aside as the answer for lists where no other number turns up.
  if (std::isnan(*d)) {
    if (is_null(e.first_nan)) e.first_nan = kind == ValueKind::String ? Value(*d) : v;
    return;
  }
  // This reading is kept even while exact holds, because a later Float can end exact mode and the
  // earlier values are gone by then. A number keeps its own kind: MAX of 1.5 and Int 3 returns Int
  // 3, while the text "7" would return Float 7.
  if (is_null(e.float_best) || (e.want_max ? *d > e.float_best_double : *d < e.float_best_double)) {
    e.float_best = kind == ValueKind::String ? Value(*d) : v;
    e.float_best_double = *d;
  }
}

Value numeric_extreme_result(const NumericExtreme& e) {
  if (!e.any) return Null{};
  if (e.value_order && (e.kind == ValueKind::String || e.kind == ValueKind::Date || e.kind == ValueKind::DateTime))
    return e.ordered_best;
  if (e.exact) return e.exact_best;
  if (!is_null(e.float_best)) return e.float_best;
  // Still Null when no value had a number, so such a list gives Null.
  return e.first_nan;
}

Value numeric_extreme(std::span<const Value> values, bool want_max) {
  // value_order stays false here, so a list of Dates has no numeric reading and gives Null.
  NumericExtreme extreme;
  extreme.want_max = want_max;
  for (const Value& v : values) numeric_extreme_add(extreme, v);
  return numeric_extreme_result(extreme);
}

}  // namespace kx
