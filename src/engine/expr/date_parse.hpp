// Reading of dates and date-times out of text: the lenient reading every date
// function starts from, RFC 3339 with an offset, and reading with a strftime-style
// format. Calendar helpers over a day count. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kx {

// A local date-time: proleptic Gregorian, no offset, no zone.
struct LocalDateTime {
  std::int64_t days = 0;     // days since 1970-01-01
  std::int32_t seconds = 0;  // second of the day, 0..86399
  std::int32_t nanos = 0;    // 0..999999999
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// A wall-clock date-time with the offset from UTC it was written or placed in.
struct OffsetDateTime {
  LocalDateTime wall;
  std::int32_t offset_seconds = 0;
};

struct CivilDate {
  std::int32_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};

// Years the date functions support; results outside give Null.
inline constexpr std::int32_t kMinYear = -32767;
inline constexpr std::int32_t kMaxYear = 32767;

CivilDate civil_from_days(std::int64_t days);
// The day count of an existing date within the supported years, else none.
std::optional<std::int64_t> days_from_civil(std::int64_t year, unsigned month, unsigned day);
unsigned last_day_of_month(std::int32_t year, unsigned month);
bool days_in_range(std::int64_t days);
// 0 for Sunday ... 6 for Saturday.
unsigned weekday_of(std::int64_t days);

// Trimmed text through the date-time forms (space or "T", optional fraction, or
// day/month/year), then RFC 3339 with its offset dropped, then the date forms
// (year-month-day, day/month/year, month/day/year, year/month/day).
std::optional<LocalDateTime> parse_datetime_lenient(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; the separator may also be
// "t" or a space and "Z" may be "z".
std::optional<OffsetDateTime> parse_rfc3339(std::string_view text);

// The whole text read with a strftime-style format; gives the date the fields
// name, or none when the text does not match or names no complete date.
std::optional<std::int64_t> parse_date_with_format(std::string_view text, std::string_view format);

}  // namespace kx
