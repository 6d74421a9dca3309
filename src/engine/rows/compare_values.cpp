/*
 * Orders two optional values by trying the most exact comparison first and falling back step by
 * step. Absent values are settled up front; then come integer pairs, same-kind dates, exact
 * numbers, floats and finally texts. Both compare_values overloads run the same steps and differ
 * only in where the float reading comes from: worked out on demand, or taken earlier by
 * compared_value.
 */
#include "engine/rows/compare_values.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "engine/rows/float_literal.hpp"
#include "engine/rows/row_number_projections.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

namespace {

bool is_absent(const Value* v) { return v == nullptr || is_null(*v); }

bool is_date_like(const Value& v) { return value_kind(v) == ValueKind::Date || value_kind(v) == ValueKind::DateTime; }

// Integers are widened to Decimal so that Int against Decimal stays exact: 9007199254740993 and
// 9007199254740992 differ here but would be equal as 64-bit floats.
std::optional<Decimal> exact_number(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return decimal_from_int(*i);
  if (const auto* d = std::get_if<Decimal>(&v)) return *d;
  return std::nullopt;
}

// The stored text of text-like variants, without a copy.
std::optional<std::string_view> stored_text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return std::string_view(*s);
  if (const auto* d = std::get_if<Date>(&v)) return std::string_view(d->text);
  if (const auto* d = std::get_if<DateTime>(&v)) return std::string_view(d->text);
  return std::nullopt;
}

std::weak_ordering compare_texts(const Value& a, const Value& b) {
  // Declared outside the branches because the views may point into them until the comparison is
  // done.
  std::string a_owned, b_owned;
  std::string_view at, bt;
  if (auto t = stored_text(a)) at = *t;
  else at = a_owned = value_to_text(a);
  if (auto t = stored_text(b)) bt = *t;
  else bt = b_owned = value_to_text(b);
  // char_traits<char> compares as unsigned bytes; a prefix is less.
  const int c = at.compare(bt);
  return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

// Two present values; `number_a` and `number_b` give their numeric readings.
template <class NumberA, class NumberB>
std::weak_ordering compare_present(const Value& a, const Value& b, NumberA&& number_a, NumberB&& number_b) {
  if (const auto* ai = std::get_if<std::int64_t>(&a)) {
    if (const auto* bi = std::get_if<std::int64_t>(&b)) return *ai <=> *bi;
  }
  // Dates and date-times have no numeric reading: straight to their texts.
  if (a.index() == b.index() && is_date_like(a)) return compare_texts(a, b);
  if (auto ad = exact_number(a)) {
    if (auto bd = exact_number(b)) return decimal_compare(*ad, *bd);
  }

  // Both sides need a numeric reading; if either lacks one, the pair is compared as texts.
  if (auto af = number_a()) {
    if (auto bf = number_b()) {
      if (*af < *bf) return std::weak_ordering::less;
      if (*af > *bf) return std::weak_ordering::greater;
      return std::weak_ordering::equivalent;  // equal, or either is NaN
    }
  }

  return compare_texts(a, b);
}

std::weak_ordering compare_absent(bool a_absent, bool b_absent) {
  if (a_absent && b_absent) return std::weak_ordering::equivalent;
  // Absent counts as greater, so an ascending sort puts missing and Null values last.
  return a_absent ? std::weak_ordering::greater : std::weak_ordering::less;
}

}  // namespace

std::weak_ordering compare_values(const Value* a, const Value* b) {
  const bool a_absent = is_absent(a);
  const bool b_absent = is_absent(b);
  if (a_absent || b_absent) return compare_absent(a_absent, b_absent);
  // Passed as lambdas so that the numeric reading is skipped when an earlier step decides.
  return compare_present(*a, *b, [&] { return numeric_view(*a); }, [&] { return numeric_view(*b); });
}

ComparedValue compared_value(const Value* v) {
  if (is_absent(v)) return {};
  // Holds a pointer, not a copy, so the value must stay in place for as long as the result is
  // used.
  return ComparedValue{v, numeric_view(*v)};
}

std::weak_ordering compare_values(const ComparedValue& a, const ComparedValue& b) {
  if (!a.value || !b.value) return compare_absent(!a.value, !b.value);
  return compare_present(*a.value, *b.value, [&] { return a.number; }, [&] { return b.number; });
}

}  // namespace kx
