/*
 * Finishes the fixed-size state of one aggregation, either as its result or as the general
 * AggState that takes over from it. States begin in fixed_agg_new and are fed by the header's
 * fixed_agg_add, which calls fixed_agg_give_way when a value does not fit. Results and hand-overs
 * read the same helpers, general_total for sum and avg, extreme_value for min and max, so both
 * paths start from the same numbers. A state that gave way keeps only an index into the caller's
 * list, so entries of that list must keep their places.
 */
#include "nodes/analytics/fixed_aggregate.hpp"

#include <string>

#include "engine/expr/numeric_totals.hpp"
#include "engine/expr/operators.hpp"

namespace kx {
namespace {

// The sign comes separately because the integer cannot hold one on zero: a best of -0.00 is number
// 0 with negative true.
Decimal decimal_at_scale(__int128 number, std::uint8_t scale, bool negative) {
  const unsigned __int128 magnitude = number < 0 ? static_cast<unsigned __int128>(-number)
                                                 : static_cast<unsigned __int128>(number);
  return decimal_from_parts(magnitude, scale, negative);
}

// The NumericTotal of the values a sum or avg took.
NumericTotal general_total(const FixedAgg& s) {
  NumericTotal t;
  if (s.mode == FixedMode::Empty) return t;
  t.count = s.num.count;
  t.float_count = s.num.count;
  t.float_sum = s.num.float_sum;
  if (s.mode == FixedMode::Ints) {
    // add_total refuses an Int sum that leaves 64 bits, so this narrowing loses nothing.
    t.int_total = static_cast<std::int64_t>(s.num.number);
  } else {
    t.all_int = false;
    // Arithmetic results carry no sign on zero.
    t.decimal_total = decimal_at_scale(s.num.number, s.scale, s.num.number < 0);
    t.largest_scale = s.scale;
  }
  return t;
}

// The best value of a min or max.
Value extreme_value(const FixedAgg& s) {
  // The mode tells which union member is live: the number for Ints and Decimals, the characters
  // for Texts. Empty falls to the default, so a group of Nulls gives Null.
  switch (s.mode) {
    case FixedMode::Ints: return static_cast<std::int64_t>(s.num.number);
    case FixedMode::Decimals: return decimal_at_scale(s.num.number, s.scale, s.negative);
    case FixedMode::Texts: {
      std::string text(s.text, s.text_size);
      if (s.text_kind == ValueKind::Date) return Date{std::move(text)};
      if (s.text_kind == ValueKind::DateTime) return DateTime{std::move(text)};
      return text;
    }
    default: return Null{};
  }
}

// The NumericExtreme of the values a min or max took.
NumericExtreme general_extreme(const FixedAgg& s) {
  NumericExtreme e;
  e.want_max = s.fn == AggFn::Max;
  e.value_order = true;
  // Also reached when the very first value does not fit, such as an Int above 2^53: the general
  // state then starts with nothing taken.
  if (s.mode == FixedMode::Empty) return e;
  e.any = true;
  const Value best = extreme_value(s);
  if (s.mode == FixedMode::Texts) {
    // Neither exact nor a number: only the value order holds.
    e.exact = false;
    e.kind = s.text_kind;
    e.ordered_best = best;
    return e;
  }
  // Numbers whose doubles keep their order: the exact best is the floating-point best.
  e.kind = s.mode == FixedMode::Ints ? ValueKind::Int : ValueKind::Decimal;
  e.exact_best = best;
  e.exact_best_decimal = *exact_decimal(best);
  e.float_best = best;
  e.float_best_double = s.mode == FixedMode::Ints ? static_cast<double>(s.num.number)
                                                  : decimal_to_double(std::get<Decimal>(best));
  e.ordered_best = best;
  return e;
}

}  // namespace

bool fixed_agg_covers(AggFn fn) {
  return fn == AggFn::Count || fn == AggFn::Sum || fn == AggFn::Avg || fn == AggFn::Min || fn == AggFn::Max;
}

FixedAgg fixed_agg_new(AggFn fn, std::string_view separator, std::vector<AggState>& general) {
  FixedAgg s;
  s.fn = fn;
  if (!fixed_agg_covers(fn)) {
    s.mode = FixedMode::General;
    s.general = static_cast<std::uint32_t>(general.size());
    general.push_back(agg_state_new(fn, separator));
  }
  return s;
}

// Ints 5 and 7 followed by a Decimal under sum: the general total starts with count 2 and
// int_total 12, then fixed_agg_add gives it the Decimal.
void fixed_agg_give_way(FixedAgg& s, std::vector<AggState>& general) {
  AggState state = agg_state_new(s.fn);
  switch (s.fn) {
    // Counting leaves the mode at Empty, so the count is read directly and not through
    // general_total, which would return an empty total.
    case AggFn::Count: std::get<std::int64_t>(state.data) = static_cast<std::int64_t>(s.num.count); break;
    case AggFn::Sum:
    case AggFn::Avg: state.data = general_total(s); break;
    case AggFn::Min:
    case AggFn::Max: state.data = general_extreme(s); break;
    default: break;
  }
  // Switched only after the state is built, since general_total and extreme_value choose by the
  // old mode.
  s.mode = FixedMode::General;
  s.general = static_cast<std::uint32_t>(general.size());
  general.push_back(std::move(state));
}

Value fixed_agg_result(const FixedAgg& s, std::span<const AggState> general) {
  if (s.mode == FixedMode::General) return agg_result(general[s.general]);
  switch (s.fn) {
    case AggFn::Count: return static_cast<std::int64_t>(s.num.count);
    case AggFn::Sum: return numeric_total_sum(general_total(s));
    case AggFn::Avg: return numeric_total_average(general_total(s));
    case AggFn::Min:
    case AggFn::Max: return extreme_value(s);
    default: return Null{};
  }
}

}  // namespace kx
