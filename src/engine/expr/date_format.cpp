/*
 * Turns day numbers and local date-times into text, either in fixed forms or by a strftime-style
 * pattern. For a pattern, the calendar fields are worked out once into a Parts; write_pattern then
 * copies literal text and hands the rest of the pattern to write_directive at each '%', which
 * consumes its own characters and calls write_pattern again for composite directives. A false from
 * either ends the whole run, and the partly written text is dropped. Patterns of the dd/MM/yyyy
 * kind have to be translated to strftime form first.
 */
#include "engine/expr/date_format.hpp"

#include <array>
#include <fmt/format.h>

namespace kx {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};

// Years outside 0..9999 carry a sign, which the year reader in date_parse needs before it takes
// more than four digits: 12024 is written "+12024" and -5 is written "-0005".
void append_year(std::string& out, std::int64_t year) {
  if (year >= 0 && year <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}", year);
  } else {
    fmt::format_to(std::back_inserter(out), "{:+05}", year);
  }
}

// ".ddd", ".dddddd" or ".ddddddddd": the fewest of these that show the nanoseconds.
void append_fraction(std::string& out, std::int32_t nanos) {
  if (nanos == 0) return;
  // The coarsest unit is tested first, since whole milliseconds are whole microseconds too:
  // 120000000 gives ".120", while 1500 needs all nine digits.
  if (nanos % 1000000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:03}", nanos / 1000000);
  } else if (nanos % 1000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:06}", nanos / 1000);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:09}", nanos);
  }
}

void append_clock(std::string& out, std::int32_t seconds) {
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// Builds a new string, so text just put in is not searched again within the same call. `from` must
// not be empty, or the search would not advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out += to;
  }
  out.append(text, pos);
  text = std::move(out);
}

// A number with the padding a directive asks for: '0' zeros, '_' spaces, '-' none.
void append_number(std::string& out, std::int64_t value, int width, char padding) {
  if (padding == '-') {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else if (padding == '_') {
    fmt::format_to(std::back_inserter(out), "{:>{}}", value, width);
  } else {
    fmt::format_to(std::back_inserter(out), "{:0{}}", value, width);
  }
}

struct Parts {
  CivilDate date;
  std::int64_t days;
  unsigned weekday;  // 0 Sunday
  unsigned yday;     // 1..366
  std::int32_t hour, minute, second, nanos;
};

// ISO 8601 week-based year and week number.
std::pair<std::int64_t, unsigned> iso_week(const Parts& p) {
  const unsigned iso_wd = (p.weekday + 6) % 7;  // 0 Monday
  // A week belongs to the year that holds its Thursday. For Friday 2021-01-01 iso_wd is 4, so the
  // Thursday is 2020-12-31, 365 days after 1 January 2020, and 365 / 7 + 1 gives week 53 of 2020.
  const std::int64_t thursday = p.days - iso_wd + 3;
  const CivilDate th = civil_from_days(thursday);
  const std::int64_t jan1 = *days_from_civil(th.year, 1, 1);
  return {th.year, static_cast<unsigned>((thursday - jan1) / 7 + 1)};
}

bool write_directive(std::string& out, std::string_view& rest, const Parts& p, const LocalDateTime& t);

bool write_pattern(std::string& out, std::string_view pattern, const Parts& p, const LocalDateTime& t) {
  while (!pattern.empty()) {
    const std::size_t pct = pattern.find('%');
    out.append(pattern.substr(0, pct));
    if (pct == std::string_view::npos) return true;
    pattern.remove_prefix(pct + 1);
    if (!write_directive(out, pattern, p, t)) return false;
  }
  return true;
}

bool write_directive(std::string& out, std::string_view& rest, const Parts& p, const LocalDateTime& t) {
  if (rest.empty()) return false;
  char padding = 0;
  if (rest[0] == '-' || rest[0] == '_' || rest[0] == '0') {
    padding = rest[0];
    rest.remove_prefix(1);
    if (rest.empty()) return false;
  }
  const char d = rest[0];
  rest.remove_prefix(1);
  // `padding` is 0 when the pattern gives no flag, and the directive's own default then applies:
  // for day 5, %e gives " 5" but %-e gives "5".
  auto num = [&](std::int64_t v, int width, char default_padding = '0') {
    append_number(out, v, width, padding ? padding : default_padding);
    return true;
  };
  const int hour12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
  switch (d) {
    case 'Y':
      // With a flag the year is written as a plain number without the plus sign: for 12024, %Y
      // gives "+12024" and %-Y gives "12024".
      if (padding) return num(p.date.year, 4);
      append_year(out, p.date.year);
      return true;
    case 'C': return num(p.date.year / 100, 2);
    // Adding 100 keeps the result in 0..99 for negative years, whose remainder is negative in C++:
    // -5 gives 95.
    case 'y': return num(((p.date.year % 100) + 100) % 100, 2);
    case 'm': return num(p.date.month, 2);
    case 'd': return num(p.date.day, 2);
    case 'e': return num(p.date.day, 2, '_');
    case 'j': return num(p.yday, 3);
    case 'H': return num(p.hour, 2);
    case 'k': return num(p.hour, 2, '_');
    case 'I': return num(hour12, 2);
    case 'l': return num(hour12, 2, '_');
    case 'M': return num(p.minute, 2);
    case 'S': return num(p.second, 2);
    case 'w': return num(p.weekday, 1);
    case 'u': return num(p.weekday == 0 ? 7 : p.weekday, 1);
    // Days before the year's first Sunday are week 0: 1 January gives (1 + 6 - 0) / 7 = 1 on a
    // Sunday and (1 + 6 - 1) / 7 = 0 on a Monday. %W shifts the weekday so that Monday counts as
    // 0.
    case 'U': return num((p.yday + 6 - p.weekday) / 7, 2);
    case 'W': return num((p.yday + 6 - (p.weekday + 6) % 7) / 7, 2);
    case 'G': return num(iso_week(p).first, 4);
    case 'g': return num(((iso_week(p).first % 100) + 100) % 100, 2);
    case 'V': return num(iso_week(p).second, 2);
    case 'b':
    case 'h': out += kMonths[p.date.month - 1].substr(0, 3); return true;
    case 'B': out += kMonths[p.date.month - 1]; return true;
    case 'a': out += kDays[p.weekday].substr(0, 3); return true;
    case 'A': out += kDays[p.weekday]; return true;
    case 'p': out += p.hour < 12 ? "AM" : "PM"; return true;
    case 'P': out += p.hour < 12 ? "am" : "pm"; return true;
    case 'f': return num(p.nanos, 9);
    case '3':
    case '6':
    case '9': {
      if (rest.empty() || rest[0] != 'f') return false;
      rest.remove_prefix(1);
      const int digits = d - '0';
      // The division cuts and does not round, so 999999999 gives 999 and nothing has to carry into
      // the seconds.
      const int divisor = digits == 3 ? 1000000 : digits == 6 ? 1000 : 1;
      fmt::format_to(std::back_inserter(out), "{:0{}}", p.nanos / divisor, digits);
      return true;
    }
    case '.': {
      // For a zero fraction %.f writes nothing, not even the point, while %.3f writes ".000".
      if (!rest.empty() && rest[0] == 'f') {
        rest.remove_prefix(1);
        append_fraction(out, p.nanos);
        return true;
      }
      if (rest.size() < 2 || rest[1] != 'f' || (rest[0] != '3' && rest[0] != '6' && rest[0] != '9')) return false;
      const int digits = rest[0] - '0';
      rest.remove_prefix(2);
      const int divisor = digits == 3 ? 1000000 : digits == 6 ? 1000 : 1;
      fmt::format_to(std::back_inserter(out), ".{:0{}}", p.nanos / divisor, digits);
      return true;
    }
    case 's': {
      // Counts the wall time as if it were UTC, since no offset is known here.
      fmt::format_to(std::back_inserter(out), "{}", t.days * 86400 + t.seconds);
      return true;
    }
    case 'F': return write_pattern(out, "%Y-%m-%d", p, t);
    case 'T':
    case 'X': return write_pattern(out, "%H:%M:%S", p, t);
    case 'R': return write_pattern(out, "%H:%M", p, t);
    case 'D':
    case 'x': return write_pattern(out, "%m/%d/%y", p, t);
    case 'r': return write_pattern(out, "%I:%M:%S %p", p, t);
    case 'v': return write_pattern(out, "%e-%b-%Y", p, t);
    case 'c': return write_pattern(out, "%a %b %e %H:%M:%S %Y", p, t);
    case 't': out += '\t'; return true;
    case 'n': out += '\n'; return true;
    case '%': out += '%'; return true;
    default: return false;  // unknown, or one that needs a zone (%z, %Z, %:z)
  }
}

}  // namespace

std::string write_date(std::int64_t days) {
  const CivilDate c = civil_from_days(days);
  std::string out;
  append_year(out, c.year);
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}", c.month, c.day);
  return out;
}

std::string write_local_datetime(const LocalDateTime& t) {
  std::string out = write_date(t.days);
  out += ' ';
  append_clock(out, t.seconds);
  append_fraction(out, t.nanos);
  return out;
}

std::string write_instant(const LocalDateTime& wall, std::int32_t offset_seconds) {
  std::string out = write_date(wall.days);
  out += 'T';
  append_clock(out, wall.seconds);
  append_fraction(out, wall.nanos);
  // The sign is taken off before dividing, so hours and minutes both come out positive: -19800
  // gives "-05:30". `wall` must already be the local time at that offset; nothing is shifted here.
  const std::int32_t magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", offset_seconds < 0 ? '-' : '+', magnitude / 3600,
                 magnitude / 60 % 60);
  return out;
}

std::optional<std::string> format_local_datetime(const LocalDateTime& t, std::string_view pattern) {
  Parts p;
  p.date = civil_from_days(t.days);
  p.days = t.days;
  p.weekday = weekday_of(t.days);
  // Needs a year that days_from_civil accepts, since an empty result has no value to read. The + 1
  // makes 1 January day 1.
  p.yday = static_cast<unsigned>(t.days - *days_from_civil(p.date.year, 1, 1) + 1);
  p.hour = t.seconds / 3600;
  p.minute = t.seconds / 60 % 60;
  p.second = t.seconds % 60;
  p.nanos = t.nanos;
  std::string out;
  if (!write_pattern(out, pattern, p, t)) return std::nullopt;
  return out;
}

std::string user_pattern_to_strftime(std::string_view pattern) {
  std::string out(pattern);
  if (out.find('%') != std::string::npos) return out;
  // Order matters, because each pass works on the result of the one before: with MM ahead of MMMM,
  // "MMMM" would become "%m%m" and not "%B". "dd/MM/yyyy HH:mm" ends as "%d/%m/%Y %H:%M".
  static constexpr std::pair<std::string_view, std::string_view> kReplacements[] = {
      {"YYYY", "%Y"}, {"yyyy", "%Y"}, {"MMMM", "%B"}, {"MMM", "%b"}, {"MM", "%m"}, {"DDD", "%j"},
      {"DD", "%d"},   {"dd", "%d"},   {"HH", "%H"},   {"hh", "%I"},  {"mm", "%M"}, {"ss", "%S"},
      {"SSS", "%3f"}, {"A", "%p"},    {"a", "%P"},    {"YY", "%y"},
  };
  for (const auto& [from, to] : kReplacements) replace_all(out, from, to);
  return out;
}

}  // namespace kx
