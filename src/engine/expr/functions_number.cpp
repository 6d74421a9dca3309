// Number functions: rounding, bounds, transforms, formatting and min/max.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/expr/arith_overflow.hpp"
#include "engine/expr/conversions.hpp"
#include "engine/expr/functions.hpp"
#include "engine/expr/operators.hpp"

namespace kx {

namespace {

constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

// Fits for n up to 38; 10 to the 39th exceeds 128 bits.
unsigned __int128 pow10_128(int n) {
  unsigned __int128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// Rounds halves away from zero to `digits` places; never raises the scale.
Decimal decimal_round_half_away(const Decimal& d, int digits) {
  if (d.scale <= digits) return d;
  // Works on the magnitude, so halves move away from zero for both signs. 2.345 to 2 places: 2345
  // / 10 is 234 with remainder 5, 5 * 2 reaches 10, so 235 and thus 2.35; -2.345 gives -2.35.
  unsigned __int128 div = pow10_128(d.scale - digits);
  unsigned __int128 mag = decimal_magnitude(d);
  unsigned __int128 q = mag / div, r = mag % div;
  if (r * 2 >= div) ++q;
  return decimal_from_parts(q, static_cast<std::uint8_t>(digits), d.negative);
}

std::int32_t saturate_to_i32(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

bool is_nan_value(const Value& v) {
  const auto* f = std::get_if<double>(&v);
  return f && std::isnan(*f);
}

// Compares the arguments themselves, or the elements when the only argument is a list. Nulls are
// skipped, and if nothing else is there the answer is Null.
Value pick_extreme(std::span<Value> args, bool want_max) {
  // Owns the converted elements that candidates and best point at, so it has to live until the
  // result is copied out.
  std::vector<Value> from_list;
  std::span<const Value> candidates(args.data(), args.size());
  if (args.size() == 1 && std::holds_alternative<Json>(args[0]) && std::get<Json>(args[0]).is_array()) {
    from_list = list_values(args[0]);
    candidates = from_list;
  }
  // NaN candidates are skipped, so the answer does not depend on where one stands;
  // only when nothing else is left is the first NaN the answer.
  const Value* best = nullptr;
  const Value* first_nan = nullptr;
  for (const Value& c : candidates) {
    if (is_null(c)) continue;
    if (is_nan_value(c)) {
      if (!first_nan) first_nan = &c;
      continue;
    }
    if (!best) {
      best = &c;
      continue;
    }
    bool best_greater = compare_operands(*best, c) == std::partial_ordering::greater;
    // On a tie max moves on to the later candidate and min keeps the earlier one, which shows when
    // equal values differ in kind.
    if (want_max ? !best_greater : best_greater) best = &c;
  }
  if (!best) best = first_nan;
  return best ? *best : Value{Null{}};
}

}  // namespace

// An Int stays an Int and everything else readable becomes a Float. A missing or unreadable
// argument gives 0.0, where fn_ceil and fn_floor give Null.
Value fn_abs(std::span<Value> args) {
  const Value* v = arg(args, 0);
  if (v) {
    if (const auto* i = std::get_if<std::int64_t>(v)) {
      // The smallest Int has no positive counterpart in 64 bits.
      if (*i == kMinInt) [[unlikely]] {
        note_int_overflow();
        return Null{};
      }
      return *i < 0 ? -*i : *i;
    }
    if (const auto* f = std::get_if<double>(v)) return std::fabs(*f);
    if (auto f = value_to_f64(*v)) return std::fabs(*f);
  }
  return 0.0;
}

Value fn_ceil(std::span<Value> args) {
  const Value* v = arg(args, 0);
  if (!v) return Null{};
  if (auto f = value_to_f64(*v)) return f64_to_int_value(std::ceil(*f));
  return Null{};
}

Value fn_floor(std::span<Value> args) {
  const Value* v = arg(args, 0);
  if (!v) return Null{};
  if (auto f = value_to_f64(*v)) return f64_to_int_value(std::floor(*f));
  return Null{};
}

Value fn_round(std::span<Value> args) {
  const Value* v = arg(args, 0);
  if (!v) return Null{};
  std::int64_t digits = 0;
  // A digit count that cannot be read counts as 0.
  if (const Value* d = arg(args, 1)) digits = value_to_i64(*d).value_or(0);
  // A Decimal is rounded exactly, without going through a double; only digit counts outside this
  // range fall to the floating-point path.
  if (const auto* dec = std::get_if<Decimal>(v); dec && digits >= 0 && digits <= kDecimalMaxScale)
    return decimal_round_half_away(*dec, static_cast<int>(digits));
  auto x = value_to_f64(*v);
  if (!x) return Null{};
  // Negative digits round left of the point: for 1234 and -2 the factor is 0.01, 12.34 rounds to
  // 12, and dividing gives 1200. Clamping the exponent changes nothing, as powers that large or
  // small are already infinity or zero.
  double factor = std::pow(10.0, static_cast<double>(saturate_to_i32(digits)));
  double scaled = *x * factor;
  // Beyond what a double can scale, the number comes back unchanged; a factor that
  // underflows to zero rounds everything to zero.
  if (!std::isfinite(scaled)) return *x;
  // Returning here avoids dividing zero by zero, which would give NaN; the sign of the input is
  // kept.
  if (factor == 0.0) return std::copysign(0.0, *x);
  return std::round(scaled) / factor;
}

Value fn_sqrt(std::span<Value> args) {
  const Value* v = arg(args, 0);
  if (!v) return Null{};
  if (auto f = value_to_f64(*v)) return std::sqrt(*f);
  return Null{};
}

// Missing or unreadable operands count as 0.0, so a missing exponent gives 1.0.
Value fn_power(std::span<Value> args) {
  auto read = [&](std::size_t i) {
    const Value* v = arg(args, i);
    return v ? value_to_f64(*v).value_or(0.0) : 0.0;
  };
  return std::pow(read(0), read(1));
}

Value fn_log(std::span<Value> args) {
  auto x = arg_number(arg(args, 0));
  // NaN fails this comparison too, so it gives Null like zero and negative numbers.
  if (x && *x > 0) return std::log(*x);
  return Null{};
}

Value fn_log10(std::span<Value> args) {
  auto x = arg_number(arg(args, 0));
  if (x && *x > 0) return std::log10(*x);
  return Null{};
}

Value fn_sign(std::span<Value> args) {
  auto x = arg_number(arg(args, 0));
  if (!x) return Null{};
  return std::int64_t{*x > 0 ? 1 : (*x < 0 ? -1 : 0)};
}

// The result is a Float even for an Int argument: 5 gives -5.0.
Value fn_negate(std::span<Value> args) {
  auto x = arg_number(arg(args, 0));
  if (!x) return Null{};
  return -*x;
}

Value fn_clamp(std::span<Value> args) {
  auto x = arg_number(arg(args, 0)), lo = arg_number(arg(args, 1)), hi = arg_number(arg(args, 2));
  if (!x || !lo || !hi) return Null{};
  // The upper bound is applied last and wins when the bounds are crossed: 5 with bounds 10 and 3
  // gives 3. std::clamp would be undefined for such bounds.
  return std::fmin(std::fmax(*x, *lo), *hi);
}

Value fn_min(std::span<Value> args) { return pick_extreme(args, false); }
Value fn_max(std::span<Value> args) { return pick_extreme(args, true); }

Value fn_format_number(std::span<Value> args) {
  auto number = arg_number(arg(args, 0));
  auto decimals = arg_integer(arg(args, 1));
  if (!number || !decimals) return Null{};
  int places = static_cast<int>(std::clamp<std::int64_t>(*decimals, 0, 15));
  std::string decimal_sep = args.size() < 3 ? std::string(".") : arg_text(arg(args, 2));
  std::string thousands = args.size() < 4 ? std::string() : arg_text(arg(args, 3));

  std::string text;
  if (std::isnan(*number)) {
    text = "NaN";
  } else if (std::isinf(*number)) {
    text = *number > 0 ? "inf" : "-inf";
  } else {
    // The largest double has 309 digits before the point; with a sign, the point and 15 places
    // that makes 326 characters, so the buffer is large enough.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, *number, std::chars_format::fixed, places);
    text.assign(buf, r.ptr);
  }

  if (!thousands.empty()) {
    std::size_t start = text.starts_with('-') ? 1 : 0;
    std::size_t point = text.find('.');
    if (point == std::string::npos) point = text.size();
    std::string grouped;
    std::size_t digits = point - start;
    for (std::size_t i = 0; i < digits; ++i) {
      // A separator goes in when the digits still to come are a multiple of three: for 1234567
      // that is before the 2 and before the 5. "inf" and "NaN" have three characters and so pass
      // through unchanged.
      if (i > 0 && (digits - i) % 3 == 0) grouped += thousands;
      grouped += text[start + i];
    }
    text = text.substr(0, start) + grouped + text.substr(point);
  }
  // Runs after grouping and takes the last '.', so '.' may serve as thousands separator:
  // "1.234.50" becomes "1.234,50". With no places the last '.' could only be a thousands
  // separator, hence the first condition.
  if (places >= 1 && decimal_sep != ".") {
    std::size_t last = text.rfind('.');
    if (last != std::string::npos) text.replace(last, 1, decimal_sep);
  }
  return text;
}

}  // namespace kx
