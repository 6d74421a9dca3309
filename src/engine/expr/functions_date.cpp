/*
 * Reads date arguments into a LocalDateTime (day number, second of the day, nanoseconds), computes
 * on those numbers and writes the result back as a Date, DateTime, number or boolean. Part,
 * comparison and period functions go through with_date or with_two_dates, which turn an unreadable
 * argument into Null before any arithmetic runs. Shifts by months and by seconds each have one
 * shared routine that takes the unit size. The time zone functions use a separate reader, because
 * they need the instant and not just the wall reading. The only state kept between calls is a
 * per-thread pattern cache in fn_date_format.
 */
#include "engine/expr/functions_date.hpp"

#include <chrono>
#include <limits>
#include <string>
#include <tuple>

#include "engine/expr/date_conversions.hpp"
#include "engine/expr/date_format.hpp"
#include "engine/expr/date_parse.hpp"
#include "engine/expr/functions.hpp"
#include "engine/expr/time_zones.hpp"

namespace kx {
namespace {

// Largest shift in seconds that add_hours/add_minutes/add_seconds accept.
constexpr std::int64_t kMaxShiftSeconds = 9223372036854775;

// f runs only on a date that was read, so the callbacks need no Null check of their own.
template <class F>
Value with_date(std::span<Value> args, F f) {
  auto t = arg_datetime(arg(args, 0));
  if (!t) return Null{};
  return f(*t);
}

template <class F>
Value with_two_dates(std::span<Value> args, F f) {
  auto a = arg_datetime(arg(args, 0));
  auto b = arg_datetime(arg(args, 1));
  if (!a || !b) return Null{};
  return f(*a, *b);
}

// Tuples compare left to right, so seconds matter only on equal days and nanoseconds only on equal
// seconds.
auto order_key(const LocalDateTime& t) { return std::tuple(t.days, t.seconds, t.nanos); }

// Counts months from year 0, so a carry into the next year needs no special case. 2024-01-31 plus
// 1 month: 2024 * 12 + 0 + 1 = 24289, which splits into year 2024 and month0 1, and the day is cut
// to 29 February. The result is a Date, so the time of day is dropped.
Value add_months_value(std::span<Value> args, std::int64_t per_unit) {
  auto t = arg_datetime(arg(args, 0));
  auto amount = arg_integer(arg(args, 1));
  if (!t || !amount) return Null{};
  // Beyond this many months no target year is in range anyway.
  constexpr std::int64_t kMonthLimit = std::int64_t{1} << 40;
  // Dividing the limit instead of multiplying the amount keeps the test itself from overflowing.
  if (*amount > kMonthLimit / per_unit || *amount < -kMonthLimit / per_unit) return Null{};
  const CivilDate c = civil_from_days(t->days);
  const std::int64_t index = static_cast<std::int64_t>(c.year) * 12 + (c.month - 1) + *amount * per_unit;
  std::int64_t year = index / 12, month0 = index % 12;
  // C++ division truncates toward zero, so a negative index needs correcting: -1 gives year 0 and
  // month0 -1, which becomes month0 11 of year -1.
  if (month0 < 0) {
    month0 += 12;
    --year;
  }
  // Must come before the cast of year to 32 bits below.
  if (year < kMinYear || year > kMaxYear) return Null{};
  const auto month = static_cast<unsigned>(month0 + 1);
  const unsigned day = std::min(c.day, last_day_of_month(static_cast<std::int32_t>(year), month));
  auto days = days_from_civil(year, month, day);
  if (!days) return Null{};
  return Date{write_date(*days)};
}

// Works on one running count of seconds, so day changes fall out by themselves: 23:30 plus one
// hour is 84600 + 3600 = 88200, which is second 1800 of the next day.
Value add_seconds_value(std::span<Value> args, std::int64_t per_unit) {
  auto t = arg_datetime(arg(args, 0));
  auto amount = arg_integer(arg(args, 1));
  if (!t || !amount) return Null{};
  std::int64_t shift = 0;
  if (__builtin_mul_overflow(*amount, per_unit, &shift)) return Null{};
  // Keeps the sum below within 64 bits; the calendar range is checked separately, after the move.
  if (shift > kMaxShiftSeconds || shift < -kMaxShiftSeconds) return Null{};
  const std::int64_t total = t->days * 86400 + t->seconds + shift;
  const LocalDateTime moved = wall_at(total, t->nanos, 0);
  if (!days_in_range(moved.days)) return Null{};
  return DateTime{write_local_datetime(moved)};
}

Value date_of_days(std::int64_t days) { return Date{write_date(days)}; }

}  // namespace

Value fn_today(std::span<Value>) {
  const auto now = std::chrono::system_clock::now();
  // floor rounds toward the earlier second, also for times before 1970; offset 0 makes the date
  // the UTC one.
  const auto secs = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  return date_of_days(wall_at(secs, 0, 0).days);
}

Value fn_now(std::span<Value>) {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const auto secs = std::chrono::floor<std::chrono::seconds>(now);
  // Because secs was floored, the remainder lies between 0 and 999999999 and fits 32 bits.
  const auto nanos = static_cast<std::int32_t>((now - secs).count());
  return DateTime{write_instant(wall_at(secs.time_since_epoch().count(), nanos, 0), 0)};
}

Value fn_year(std::span<Value> args) {
  return with_date(args, [](const LocalDateTime& t) { return Value(std::int64_t{civil_from_days(t.days).year}); });
}

Value fn_quarter(std::span<Value> args) {
  return with_date(args, [](const LocalDateTime& t) {
    // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2.
    return Value(static_cast<std::int64_t>((civil_from_days(t.days).month - 1) / 3 + 1));
  });
}

Value fn_month(std::span<Value> args) {
  return with_date(args,
                   [](const LocalDateTime& t) { return Value(static_cast<std::int64_t>(civil_from_days(t.days).month)); });
}

Value fn_day(std::span<Value> args) {
  return with_date(args,
                   [](const LocalDateTime& t) { return Value(static_cast<std::int64_t>(civil_from_days(t.days).day)); });
}

Value fn_hour(std::span<Value> args) {
  return with_date(args, [](const LocalDateTime& t) { return Value(std::int64_t{t.seconds / 3600}); });
}

Value fn_minute(std::span<Value> args) {
  // t.seconds counts from midnight: 45296 is hour 12, minute 754 % 60 = 34 and second 56.
  return with_date(args, [](const LocalDateTime& t) { return Value(std::int64_t{t.seconds / 60 % 60}); });
}

Value fn_second(std::span<Value> args) {
  return with_date(args, [](const LocalDateTime& t) { return Value(std::int64_t{t.seconds % 60}); });
}

Value fn_day_of_week(std::span<Value> args) {
  return with_date(args, [](const LocalDateTime& t) { return Value(static_cast<std::int64_t>(weekday_of(t.days))); });
}

Value fn_is_weekend(std::span<Value> args) {
  return with_date(args, [](const LocalDateTime& t) {
    // 0 and 6 must stay the weekend days in the numbering that fn_day_of_week also returns.
    const unsigned wd = weekday_of(t.days);
    return Value(wd == 0 || wd == 6);
  });
}

// Equal times are neither before nor after, so both functions then give false.
Value fn_is_before(std::span<Value> args) {
  return with_two_dates(args, [](const LocalDateTime& a, const LocalDateTime& b) {
    return Value(order_key(a) < order_key(b));
  });
}

Value fn_is_after(std::span<Value> args) {
  return with_two_dates(args, [](const LocalDateTime& a, const LocalDateTime& b) {
    return Value(order_key(a) > order_key(b));
  });
}

// Second minus first, by calendar day and without the time: 23:00 to 01:00 the next day is 1. An
// earlier second date gives a negative number.
Value fn_diff_days(std::span<Value> args) {
  return with_two_dates(args, [](const LocalDateTime& a, const LocalDateTime& b) { return Value(b.days - a.days); });
}

Value fn_diff_hours(std::span<Value> args) { return whole_units_between(arg(args, 0), arg(args, 1), 3600); }
Value fn_diff_minutes(std::span<Value> args) { return whole_units_between(arg(args, 0), arg(args, 1), 60); }
Value fn_diff_seconds(std::span<Value> args) { return whole_units_between(arg(args, 0), arg(args, 1), 1); }

Value fn_start_of_month(std::span<Value> args) {
  return with_date(args, [](const LocalDateTime& t) {
    const CivilDate c = civil_from_days(t.days);
    return date_of_days(t.days - (c.day - 1));
  });
}

Value fn_end_of_month(std::span<Value> args) {
  return with_date(args, [](const LocalDateTime& t) {
    const CivilDate c = civil_from_days(t.days);
    // Never negative, as the day cannot exceed the month's last: 10 February 2024 moves on by 29 -
    // 10 = 19.
    return date_of_days(t.days + (last_day_of_month(c.year, c.month) - c.day));
  });
}

Value fn_start_of_year(std::span<Value> args) {
  return with_date(args, [](const LocalDateTime& t) {
    return date_of_days(*days_from_civil(civil_from_days(t.days).year, 1, 1));
  });
}

Value fn_to_unix_timestamp(std::span<Value> args) {
  return with_date(args, [](const LocalDateTime& t) { return Value(t.days * 86400 + t.seconds); });
}

Value fn_to_unix_timestamp_ms(std::span<Value> args) {
  return with_date(args, [](const LocalDateTime& t) {
    // Nanoseconds count forward from the second even before 1970: day -1, second 86399 and
    // 500000000 ns give -1000 + 500 = -500.
    return Value((t.days * 86400 + t.seconds) * 1000 + t.nanos / 1000000);
  });
}

Value fn_add_days(std::span<Value> args) {
  auto t = arg_datetime(arg(args, 0));
  auto amount = arg_integer(arg(args, 1));
  if (!t || !amount) return Null{};
  std::int64_t days = 0;
  // The amount can be any 64-bit number, so the overflow test has to run before the range test
  // reads days.
  if (__builtin_add_overflow(t->days, *amount, &days) || !days_in_range(days)) return Null{};
  return date_of_days(days);
}

Value fn_add_months(std::span<Value> args) { return add_months_value(args, 1); }
// A year is twelve months, so 29 February plus one year ends on 28 February.
Value fn_add_years(std::span<Value> args) { return add_months_value(args, 12); }
Value fn_add_hours(std::span<Value> args) { return add_seconds_value(args, 3600); }
Value fn_add_minutes(std::span<Value> args) { return add_seconds_value(args, 60); }
Value fn_add_seconds(std::span<Value> args) { return add_seconds_value(args, 1); }

Value fn_date_format(std::span<Value> args) {
  if (args.size() < 2) return Null{};
  auto t = arg_datetime(arg(args, 0));
  if (!t) return Null{};
  // Rows usually repeat one pattern: keep the last conversion of this thread.
  thread_local std::string last_pattern, last_strftime;
  // Without this flag, an empty pattern on a thread's first call would equal the empty
  // last_pattern and skip its conversion.
  thread_local bool converted = false;
  const std::string pattern = arg_text(arg(args, 1));
  if (!converted || pattern != last_pattern) {
    last_strftime = user_pattern_to_strftime(pattern);
    last_pattern = pattern;
    converted = true;
  }
  auto text = format_local_datetime(*t, last_strftime);
  if (!text) return Null{};
  return std::move(*text);
}

Value fn_parse_date(std::span<Value> args) {
  const std::string text = arg_text(arg(args, 0));
  const std::string format = arg_text(arg(args, 1));
  // A given format is binding: text that does not match it gives Null and is not retried with the
  // lenient reader.
  if (!format.empty()) {
    auto days = parse_date_with_format(text, format);
    if (!days) return Null{};
    return date_of_days(*days);
  }
  auto t = parse_datetime_lenient(text);
  if (!t) return Null{};
  return date_of_days(t->days);
}

Value fn_to_utc(std::span<Value> args) {
  const date::time_zone* zone = nullptr;
  if (const Value* z = arg(args, 1); z && !is_null(*z)) {
    zone = find_time_zone(arg_text(z));
    // An unknown zone name gives Null instead of being treated as if no zone was passed.
    if (!zone) return Null{};
  }
  auto t = datetime_from_text_in_zone(arg(args, 0), zone);
  if (!t) return Null{};
  const LocalDateTime utc = wall_at(instant_seconds(*t), t->wall.nanos, 0);
  // Moving to UTC can push a date at the edge of the calendar out of range.
  if (!days_in_range(utc.days)) return Null{};
  return DateTime{write_instant(utc, 0)};
}

Value fn_to_timezone(std::span<Value> args) {
  auto t = datetime_from_text_in_zone(arg(args, 0), nullptr);
  const Value* z = arg(args, 1);
  if (!t || !z || is_null(*z)) return Null{};
  const date::time_zone* zone = find_time_zone(arg_text(z));
  if (!zone) return Null{};
  const std::int64_t at = instant_seconds(*t);
  // The offset is looked up for this very instant, since a zone's offset changes over the year
  // with daylight saving. The same offset then shifts the wall time and is written with it, so the
  // text still names the same instant.
  const std::int32_t offset = zone_offset_at(zone, at);
  const LocalDateTime wall = wall_at(at, t->wall.nanos, offset);
  if (!days_in_range(wall.days)) return Null{};
  return DateTime{write_instant(wall, offset)};
}

}  // namespace kx
