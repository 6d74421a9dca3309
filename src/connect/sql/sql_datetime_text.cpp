/*
 * Converts date and date-time text into calendar fields and back. Both parsers advance one
 * position through the text, share date_prefix for the day part, and accept only if that position
 * reaches the end.
 */
#include "connect/sql/sql_datetime_text.hpp"

#include <fmt/format.h>

#include "engine/expr/date_format.hpp"
#include "engine/expr/date_parse.hpp"

namespace kx {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads min..max digits at `pos`.
std::optional<unsigned> number(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
  // Stops after `max` digits and leaves the rest for the next check to refuse. `pos` stays moved
  // on failure, so callers give up then.
  std::size_t start = pos;
  unsigned v = 0;
  while (pos < s.size() && pos - start < max && digit(s[pos])) v = v * 10 + static_cast<unsigned>(s[pos++] - '0');
  if (pos - start < min) return std::nullopt;
  return v;
}

bool literal(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

std::optional<SqlDateTimeParts> date_prefix(std::string_view s, std::size_t& pos) {
  SqlDateTimeParts p;
  auto y = number(s, pos, 4, 4);
  if (!y || !literal(s, pos, '-')) return std::nullopt;
  auto m = number(s, pos, 1, 2);
  if (!m || !literal(s, pos, '-')) return std::nullopt;
  auto d = number(s, pos, 1, 2);
  // Refuses days the calendar lacks, such as 2023-02-29.
  if (!d || !days_from_civil(*y, *m, *d)) return std::nullopt;
  p.year = static_cast<std::int32_t>(*y);
  p.month = *m;
  p.day = *d;
  return p;
}

}  // namespace

std::optional<SqlDateTimeParts> parse_sql_date(std::string_view s) {
  std::size_t pos = 0;
  auto p = date_prefix(s, pos);
  if (!p || pos != s.size()) return std::nullopt;
  return p;
}

std::optional<SqlDateTimeParts> parse_sql_datetime(std::string_view s) {
  std::size_t pos = 0;
  auto p = date_prefix(s, pos);
  // A failed literal leaves `pos` in place, which lets "T" be tried after the space.
  if (!p || !(literal(s, pos, ' ') || literal(s, pos, 'T'))) return std::nullopt;
  auto h = number(s, pos, 1, 2);
  if (!h || *h > 23 || !literal(s, pos, ':')) return std::nullopt;
  auto mi = number(s, pos, 1, 2);
  if (!mi || *mi > 59 || !literal(s, pos, ':')) return std::nullopt;
  auto sec = number(s, pos, 1, 2);
  if (!sec || *sec > 59) return std::nullopt;
  p->hour = *h;
  p->minute = *mi;
  p->second = *sec;
  if (literal(s, pos, '.')) {
    std::size_t start = pos;
    std::uint32_t nanos = 0;
    while (pos < s.size() && digit(s[pos])) {
      // Digits past the ninth are read but dropped, not rounded; nine digits fit in 32 bits.
      if (pos - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".25" reads as 25, and seven more zeros make
    // 250000000.
    for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;
    p->nanos = nanos;
  }
  if (pos != s.size()) return std::nullopt;
  return p;
}

std::string sql_date_text(const SqlDateTimeParts& p) { return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day); }

std::string sql_datetime_text(const SqlDateTimeParts& p) {
  LocalDateTime t;
  // The date must be a real one, as the parsers guarantee, because the result is dereferenced
  // unchecked.
  t.days = *days_from_civil(p.year, p.month, p.day);
  t.seconds = static_cast<std::int32_t>(p.hour * 3600 + p.minute * 60 + p.second);
  t.nanos = static_cast<std::int32_t>(p.nanos);
  return write_local_datetime(t);
}

}  // namespace kx
