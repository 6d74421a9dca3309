// Reading the date and date-time texts that databases deliver and that writers bind:
// "YYYY-MM-DD HH:MM:SS[.fraction]" (or "T" between date and time) and "YYYY-MM-DD"
// (four-digit year; month and day of one or two digits). Pure functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

struct SqlDateTimeParts {
  std::int32_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
};

// The whole text as a date and time with a space or "T" between them; none when it
// does not read or names no real date or time.
std::optional<SqlDateTimeParts> parse_sql_datetime(std::string_view text);
// The whole text as a date (the time fields stay 0).
std::optional<SqlDateTimeParts> parse_sql_date(std::string_view text);

// "YYYY-MM-DD".
std::string sql_date_text(const SqlDateTimeParts& p);
// "YYYY-MM-DD HH:MM:SS", then "." and 3, 6 or 9 digits when the fraction is not zero.
std::string sql_datetime_text(const SqlDateTimeParts& p);

}  // namespace kx
