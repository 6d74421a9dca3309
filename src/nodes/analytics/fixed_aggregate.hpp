// Fixed-size running states of one aggregation over one group, for the values a
// typed source gives: count of any values; sum and avg while every value is an
// Int, or every value a Decimal of one scale; min and max while every value is
// an Int, a Decimal of one scale, or a short text of one kind (Dates, DateTimes,
// or Strings that no number reading takes, such as "2024-05-01"). Such a
// state takes a value without allocating. A value it cannot take (another kind,
// another scale, a total leaving the exact range, a number beyond those whose
// doubles keep their order) makes it give way first: it turns into the general
// AggState of the values so far, kept in a side list, which takes that value and
// every later one. So fixed_agg_result always equals agg_result of the general
// state over the same values. Not safe for concurrent use of one list.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "nodes/analytics/aggregate_functions.hpp"

namespace kx {

enum class FixedMode : std::uint8_t { Empty, Ints, Decimals, Texts, General };

struct FixedAgg {
  static constexpr std::size_t kTextMax = 32;
  struct Numbers {
    __int128 number = 0;      // sum: the total; min, max: the best; signed, at `scale`
    double float_sum = -0.0;  // sum, avg: the values' doubles added in order
    std::uint64_t count = 0;  // non-Null values
  };
  union {
    Numbers num{};
    char text[kTextMax];  // min, max of texts: the best one
  };
  std::uint32_t general = 0;  // FixedMode::General: the state's place in the side list
  FixedMode mode = FixedMode::Empty;
  AggFn fn = AggFn::Unknown;
  std::uint8_t scale = 0;
  std::uint8_t text_size = 0;
  bool negative = false;                   // min, max of Decimals: the sign of the best (a zero may carry one)
  ValueKind text_kind = ValueKind::String;  // min, max of texts: their kind
};

// True for the functions with a fixed state of their own; the others start general.
bool fixed_agg_covers(AggFn fn);

// A state of `fn`: fixed when fixed_agg_covers(fn), else general from the start,
// agg_state_new(fn, separator) added to `general`.
FixedAgg fixed_agg_new(AggFn fn, std::string_view separator, std::vector<AggState>& general);

// The state of the values so far as the general state, added to `general`; the
// fixed state refers to it from then on.
void fixed_agg_give_way(FixedAgg& state, std::vector<AggState>& general);

Value fixed_agg_result(const FixedAgg& state, std::span<const AggState> general);

namespace fixed_agg_detail {

inline constexpr __int128 kMax96 = (static_cast<__int128>(1) << 96) - 1;
// Beyond these magnitudes two numbers may share a double, which would make the
// floating-point best of min and max another value than the exact one.
inline constexpr std::int64_t kIntOrderLimit = std::int64_t{1} << 53;
inline constexpr std::uint64_t kDecimalOrderLimit = std::uint64_t{1} << 50;

// True when no number reading (exact, floating point or literal) takes the text:
// it starts with a letter that begins no number word, or a sign follows a digit.
inline bool plainly_text(std::string_view t) {
  if (t.empty()) return false;
  const char first = t[0];
  if (((first | 0x20) >= 'a' && (first | 0x20) <= 'z') && (first | 0x20) != 'i' && (first | 0x20) != 'n') return true;
  for (std::size_t i = 1; i < t.size(); ++i)
    if ((t[i] == '-' || t[i] == '+') && t[i - 1] >= '0' && t[i - 1] <= '9') return true;
  return false;
}

inline __int128 signed_magnitude(const Decimal& d) {
  const __int128 m = static_cast<__int128>(d.lo) | (static_cast<__int128>(d.hi) << 64);
  return d.negative ? -m : m;
}

inline bool add_total(FixedAgg& s, const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    if (s.mode == FixedMode::Empty) s.mode = FixedMode::Ints;
    else if (s.mode != FixedMode::Ints) return false;
    std::int64_t total;
    if (__builtin_add_overflow(static_cast<std::int64_t>(s.num.number), *i, &total)) return false;
    s.num.number = total;
    s.num.float_sum += static_cast<double>(*i);
    ++s.num.count;
    return true;
  }
  if (const auto* d = std::get_if<Decimal>(&v)) {
    if (s.mode == FixedMode::Empty) {
      s.mode = FixedMode::Decimals;
      s.scale = d->scale;
    } else if (s.mode != FixedMode::Decimals || s.scale != d->scale) {
      return false;
    }
    const __int128 total = s.num.number + signed_magnitude(*d);
    if (total > kMax96 || total < -kMax96) return false;
    s.num.number = total;
    s.num.float_sum += decimal_to_double(*d);
    ++s.num.count;
    return true;
  }
  return false;
}

inline bool add_extreme(FixedAgg& s, const Value& v) {
  const bool want_max = s.fn == AggFn::Max;
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    if (*i > kIntOrderLimit || *i < -kIntOrderLimit) return false;
    if (s.mode == FixedMode::Empty) s.mode = FixedMode::Ints;
    else if (s.mode != FixedMode::Ints) return false;
    else if (want_max ? *i <= s.num.number : *i >= s.num.number) return true;
    s.num.number = *i;
    return true;
  }
  if (const auto* d = std::get_if<Decimal>(&v)) {
    if (d->hi != 0 || d->lo >= kDecimalOrderLimit) return false;
    const __int128 m = signed_magnitude(*d);
    if (s.mode == FixedMode::Empty) {
      s.mode = FixedMode::Decimals;
      s.scale = d->scale;
    } else if (s.mode != FixedMode::Decimals || s.scale != d->scale) {
      return false;
    } else if (want_max ? m <= s.num.number : m >= s.num.number) {
      return true;
    }
    s.num.number = m;
    s.negative = d->negative;
    return true;
  }
  const std::string* text = nullptr;
  const ValueKind kind = value_kind(v);
  if (const auto* plain = std::get_if<std::string>(&v)) {
    if (plainly_text(*plain)) text = plain;
  } else if (const auto* date = std::get_if<Date>(&v)) {
    text = &date->text;
  } else if (const auto* stamp = std::get_if<DateTime>(&v)) {
    text = &stamp->text;
  }
  if (!text || text->size() > FixedAgg::kTextMax) return false;
  if (s.mode == FixedMode::Empty) {
    s.mode = FixedMode::Texts;
    s.text_kind = kind;
  } else if (s.mode != FixedMode::Texts || s.text_kind != kind) {
    return false;
  } else {
    // Byte order, a prefix first: the order of compare_values for two such texts.
    const int c = std::string_view(*text).compare(std::string_view(s.text, s.text_size));
    if (want_max ? c <= 0 : c >= 0) return true;
  }
  std::memcpy(s.text, text->data(), text->size());
  s.text_size = static_cast<std::uint8_t>(text->size());
  return true;
}

}  // namespace fixed_agg_detail

// Adds one value (a Null is left out).
inline void fixed_agg_add(FixedAgg& s, const Value& v, std::vector<AggState>& general) {
  if (s.mode != FixedMode::General) {
    if (is_null(v)) return;
    switch (s.fn) {
      case AggFn::Count: ++s.num.count; return;
      case AggFn::Sum:
      case AggFn::Avg:
        if (fixed_agg_detail::add_total(s, v)) return;
        break;
      case AggFn::Min:
      case AggFn::Max:
        if (fixed_agg_detail::add_extreme(s, v)) return;
        break;
      default: break;
    }
    fixed_agg_give_way(s, general);
  }
  agg_add(general[s.general], v);
}

}  // namespace kx
