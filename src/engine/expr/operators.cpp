#include "engine/expr/operators.hpp"

#include <cmath>
#include <limits>

#include "engine/expr/conversions.hpp"
#include "engine/expr/truth.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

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

Value int_arith(BinaryOperator op, std::int64_t a, std::int64_t b) {
  switch (op) {
    case BinaryOperator::ADD: return wrapping_add(a, b);
    case BinaryOperator::SUB: return wrapping_sub(a, b);
    case BinaryOperator::MUL: return wrapping_mul(a, b);
    case BinaryOperator::DIV:
      if (b == 0) return Null{};
      if (b == -1) return wrapping_neg(a);  // kMinInt / -1 wraps to kMinInt
      return a / b;
    case BinaryOperator::MOD:
      if (b == 0) return Null{};
      if (b == -1) return std::int64_t{0};
      return a % b;
    default: return Null{};
  }
}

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
  return Null{};
}

Value arithmetic(BinaryOperator op, const Value& l, const Value& r) {
  if (op == BinaryOperator::ADD &&
      (std::holds_alternative<std::string>(l) || std::holds_alternative<std::string>(r)))
    return text_concat(l, r);
  if (op == BinaryOperator::DIV && is_zero_divisor(r)) return Null{};
  if (!is_number(l) || !is_number(r)) return Null{};
  ValueKind lk = value_kind(l), rk = value_kind(r);
  if (lk == ValueKind::Int && rk == ValueKind::Int)
    return int_arith(op, std::get<std::int64_t>(l), std::get<std::int64_t>(r));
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

std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_neg(std::int64_t a) {
  return static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(a));
}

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

bool values_equal(const Value& a, const Value& b) {
  bool an = is_null(a), bn = is_null(b);
  if (an) return bn;
  if (bn) return false;
  ValueKind ak = value_kind(a), bk = value_kind(b);
  if (ak == ValueKind::Bool && bk == ValueKind::Bool) return std::get<bool>(a) == std::get<bool>(b);
  if (ak == ValueKind::Int && bk == ValueKind::Int) return std::get<std::int64_t>(a) == std::get<std::int64_t>(b);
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
  if (ak == ValueKind::String && bk == ValueKind::String)
    return compare_texts(std::get<std::string>(a), std::get<std::string>(b));
  if (is_number(a) || is_number(b)) return compare_numeric(a, b);
  return compare_texts(value_to_text(a), value_to_text(b));
}

Value logic_and(const Value& a, const Value& b) {
  bool an = is_null(a), bn = is_null(b);
  if ((!an && !is_truthy(a)) || (!bn && !is_truthy(b))) return false;
  if (an || bn) return Null{};
  return true;
}

Value logic_or(const Value& a, const Value& b) {
  bool an = is_null(a), bn = is_null(b);
  if ((!an && is_truthy(a)) || (!bn && is_truthy(b))) return true;
  if (an || bn) return Null{};
  return false;
}

Value not_value(const Value& a) {
  if (is_null(a)) return Null{};
  return !is_truthy(a);
}

Value negate_value(const Value& a) {
  if (const auto* i = std::get_if<std::int64_t>(&a)) return wrapping_neg(*i);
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

std::optional<DecimalList> values_as_decimals(std::span<const Value> values) {
  DecimalList out;
  out.values.reserve(values.size());
  for (const Value& v : values) {
    switch (value_kind(v)) {
      case ValueKind::Int: out.values.push_back(decimal_from_int(std::get<std::int64_t>(v))); break;
      case ValueKind::Decimal:
        out.values.push_back(std::get<Decimal>(v));
        out.all_int = false;
        break;
      case ValueKind::String: {
        auto d = parse_decimal_text(trim_unicode_white_space(std::get<std::string>(v)));
        if (!d) return std::nullopt;
        out.values.push_back(*d);
        out.all_int = false;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

Value numeric_extreme(std::span<const Value> values, bool want_max) {
  std::vector<Value> rest;
  rest.reserve(values.size());
  for (const Value& v : values)
    if (!is_null(v)) rest.push_back(v);
  if (rest.empty()) return Null{};

  if (auto decimals = values_as_decimals(rest)) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < rest.size(); ++i) {
      auto c = decimal_compare(decimals->values[i], decimals->values[best]);
      if (want_max ? c > 0 : c < 0) best = i;
    }
    if (std::holds_alternative<std::string>(rest[best])) return decimals->values[best];
    return rest[best];
  }

  // Values with a double; NaN candidates are skipped so that the answer does not
  // depend on where a NaN stands.
  const Value* best = nullptr;
  double best_d = 0;
  const Value* first_nan = nullptr;
  for (const Value& v : rest) {
    std::optional<double> d = number_as_double(v);
    if (!d) {
      if (const auto* s = std::get_if<std::string>(&v)) d = parse_f64(*s);
    }
    if (!d) continue;
    if (std::isnan(*d)) {
      if (!first_nan) first_nan = &v;
      continue;
    }
    if (!best || (want_max ? *d > best_d : *d < best_d)) {
      best = &v;
      best_d = *d;
    }
  }
  if (!best) best = first_nan;
  if (!best) return Null{};
  if (const auto* s = std::get_if<std::string>(best)) return *parse_f64(*s);
  return *best;
}

}  // namespace kx
