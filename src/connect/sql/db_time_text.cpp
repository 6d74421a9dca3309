/*
 * Formats calendar fields and counts since 2000-01-01 as text. The date-time functions split a
 * count into a floored day and the microseconds left in that day, then join the texts that the
 * date and time helpers make.
 */
#include "connect/sql/db_time_text.hpp"

#include <chrono>

#include <fmt/format.h>

namespace kx {
namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
// 2000-01-01 as days since 1970-01-01.
constexpr std::int64_t kEpoch2000 = 10'957;

// C++ division cuts towards zero, so -1 microsecond would fall on day 0; flooring gives day -1 and
// leaves a remainder that is never negative for a positive `b`.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string date_of(std::int64_t days_since_2000) {
  const std::chrono::sys_days day{std::chrono::days{days_since_2000 + kEpoch2000}};
  const std::chrono::year_month_day ymd{day};
  return db_date_text(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day()));
}

}  // namespace

std::string db_date_text(int year, unsigned month, unsigned day) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}-{:02}-{:02}", year, month, day);
  // The sign counts towards the width of five: -1 gives "-0001", and 10000 gives "+10000".
  return fmt::format("{:+05}-{:02}-{:02}", year, month, day);
}

std::string db_time_text(unsigned hour, unsigned minute, unsigned second, std::uint32_t nanos) {
  std::string out = fmt::format("{:02}:{:02}:{:02}", hour, minute, second);
  if (nanos == 0) return out;
  // The shortest exact form wins: 120,000,000 gives ".120", 120,500,000 gives ".120500".
  if (nanos % 1'000'000 == 0) return out + fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return out + fmt::format(".{:06}", nanos / 1'000);
  return out + fmt::format(".{:09}", nanos);
}

std::string db_date_from_days(std::int64_t days_since_2000) { return date_of(days_since_2000); }

// Needs a count that is not negative, as the casts are unsigned. A full day, 86,400,000,000, gives
// "24:00:00".
std::string db_time_from_micros(std::int64_t micros_of_day) {
  const auto secs = micros_of_day / 1'000'000;
  return db_time_text(static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
                      static_cast<unsigned>(secs % 60), static_cast<std::uint32_t>(micros_of_day % 1'000'000) * 1000);
}

std::string db_naive_from_micros(std::int64_t micros_since_2000) {
  // For -1 the day is -1 and the rest 86,399,999,999, which reads "1999-12-31 23:59:59.999999".
  const std::int64_t days = floor_div(micros_since_2000, kMicrosPerDay);
  return date_of(days) + " " + db_time_from_micros(micros_since_2000 - days * kMicrosPerDay);
}

std::string db_utc_from_micros(std::int64_t micros_since_2000) {
  const std::int64_t days = floor_div(micros_since_2000, kMicrosPerDay);
  return date_of(days) + "T" + db_time_from_micros(micros_since_2000 - days * kMicrosPerDay) + "+00:00";
}

}  // namespace kx
