/*
 * Reads dates and date-times out of text and converts between calendar dates and day numbers
 * counted from 1970-01-01. A format is walked by read_format and read_directive, which move one
 * Cursor through the text and store what they find in Fields; read_whole then demands that nothing
 * is left over. Only after that do date_of and time_of check ranges and agreement between fields,
 * so a text may match a format and still give no date. parse_datetime_lenient tries fixed lists of
 * formats this way, while parse_rfc3339 reads its stricter form by hand.
 */
#include "engine/expr/date_parse.hpp"

#include <date/date.h>

#include <array>
#include <string_view>

#include "engine/text/white_space_trim.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

// Kept in lower case because Cursor::name lowers only the text; the index is the month number less
// one.
constexpr std::array<std::string_view, 12> kMonthNames = {"january", "february", "march",     "april",
                                                           "may",     "june",     "july",      "august",
                                                           "september", "october", "november", "december"};
// Sunday comes first to agree with weekday_of, which gives 0 for Sunday.
constexpr std::array<std::string_view, 7> kDayNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                        "thursday", "friday", "saturday"};

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Fields read by a format; absent fields stay empty.
struct Fields {
  // Empty is not the same as zero: date_of and time_of choose their way by which fields are
  // present.
  std::optional<std::int64_t> year;
  std::optional<int> year2;  // %y
  std::optional<int> month, day, yday, hour, hour12, minute, second, weekday;
  std::optional<bool> pm;
  std::int32_t nanos = 0;
};

// A reading position in the text. `pos` never passes the end, which keeps `text.size() - pos` from
// wrapping; peek() needs done() to be false.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
  bool done() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }

  // Between min_digits and max_digits decimal digits.
  std::optional<std::int64_t> number(std::size_t min_digits, std::size_t max_digits) {
    // Takes as many digits as allowed and leaves the rest, so adjacent fields split by width: with
    // %Y%m%d, "20240305" gives 2024, 3 and 5. With too few digits the cursor stays where it was.
    std::size_t n = 0;
    std::int64_t v = 0;
    while (n < max_digits && pos + n < text.size() && is_ascii_digit(text[pos + n])) v = v * 10 + (text[pos + n++] - '0');
    if (n < min_digits) return std::nullopt;
    pos += n;
    return v;
  }

  // A year: 1 to 4 digits, or a sign and up to 6 digits.
  std::optional<std::int64_t> year() {
    if (!done() && (peek() == '+' || peek() == '-')) {
      const bool negative = peek() == '-';
      ++pos;
      auto v = number(1, 6);
      if (!v) return std::nullopt;
      return negative ? -*v : *v;
    }
    return number(1, 4);
  }

  // Fraction digits (1..any, nanoseconds from the first nine).
  std::optional<std::int32_t> fraction() {
    std::size_t n = 0;
    std::int32_t v = 0;
    while (pos < text.size() && is_ascii_digit(text[pos])) {
      // Digits after the ninth are consumed but not added, so the value stays within 32 bits.
      if (n < 9) v = v * 10 + (text[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: "5" gives 500000000 and "123" gives 123000000.
    for (std::size_t i = n; i < 9; ++i) v *= 10;
    return v;
  }

  // One of the names, matched case-insensitively, full or its first three letters.
  template <std::size_t N>
  std::optional<int> name(const std::array<std::string_view, N>& names, bool full) {
    for (std::size_t i = 0; i < N; ++i) {
      // The short form takes three letters and no more: %b on "March" leaves "ch" for the rest of
      // the format to match.
      const std::string_view want = full ? names[i] : names[i].substr(0, 3);
      if (text.size() - pos < want.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < want.size() && same; ++k) same = ascii_lower(text[pos + k]) == want[k];
      if (same) {
        pos += want.size();
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }

  bool literal(char c) {
    if (done() || peek() != c) return false;
    ++pos;
    return true;
  }
};

bool read_format(Cursor& in, std::string_view format, Fields& f);

// One directive (the character after "%", `padding` ignored when reading).
bool read_directive(Cursor& in, std::string_view& rest, Fields& f) {
  if (rest.empty()) return false;
  char d = rest[0];
  rest.remove_prefix(1);
  if (d == '-' || d == '_' || d == '0') {
    if (rest.empty()) return false;
    d = rest[0];
    rest.remove_prefix(1);
  }
  auto set = [](std::optional<int>& field, std::optional<std::int64_t> v) {
    if (!v) return false;
    field = static_cast<int>(*v);
    return true;
  };
  switch (d) {
    case 'Y': return (f.year = in.year()).has_value();
    case 'y': return set(f.year2, in.number(1, 2));
    case 'm': return set(f.month, in.number(1, 2));
    case 'd': return set(f.day, in.number(1, 2));
    // %e is written padded with a space, as in " 5", so leading spaces are passed over.
    case 'e':
      while (!in.done() && in.peek() == ' ') ++in.pos;
      return set(f.day, in.number(1, 2));
    case 'j': return set(f.yday, in.number(1, 3));
    case 'H':
    case 'k': return set(f.hour, in.number(1, 2));
    case 'I':
    case 'l': return set(f.hour12, in.number(1, 2));
    case 'M': return set(f.minute, in.number(1, 2));
    case 'S': return set(f.second, in.number(1, 2));
    case 'b':
    case 'h': {
      auto m = in.name(kMonthNames, false);
      if (m) f.month = *m + 1;
      return m.has_value();
    }
    case 'B': {
      auto m = in.name(kMonthNames, true);
      if (m) f.month = *m + 1;
      return m.has_value();
    }
    case 'a': return (f.weekday = in.name(kDayNames, false)).has_value();
    case 'A': return (f.weekday = in.name(kDayNames, true)).has_value();
    case 'p':
    case 'P': {
      if (in.text.size() - in.pos < 2) return false;
      const char a = ascii_lower(in.text[in.pos]), m = ascii_lower(in.text[in.pos + 1]);
      if ((a != 'a' && a != 'p') || m != 'm') return false;
      f.pm = a == 'p';
      in.pos += 2;
      return true;
    }
    case 'f': {
      auto v = in.fraction();
      if (v) f.nanos = *v;
      return v.has_value();
    }
    case '3':
    case '6':
    case '9':
      // The digit does not limit the length: %3f reads however many fraction digits are there, at
      // least one, just as %f does.
      if (rest.empty() || rest[0] != 'f') return false;
      rest.remove_prefix(1);
      {
        auto v = in.fraction();
        if (v) f.nanos = *v;
        return v.has_value();
      }
    case '.': {
      // "%.f", "%.3f", "%.6f", "%.9f": an optional "." and its digits.
      if (!rest.empty() && (rest[0] == '3' || rest[0] == '6' || rest[0] == '9')) rest.remove_prefix(1);
      if (rest.empty() || rest[0] != 'f') return false;
      rest.remove_prefix(1);
      // With no "." in the text the directive consumes nothing and succeeds, so "%S%.f" reads both
      // "07" and "07.25"; a "." without digits after it fails.
      if (!in.done() && in.peek() == '.') {
        ++in.pos;
        auto v = in.fraction();
        if (!v) return false;
        f.nanos = *v;
      }
      return true;
    }
    case 'F': return read_format(in, "%Y-%m-%d", f);
    case 'T': return read_format(in, "%H:%M:%S", f);
    case 'R': return read_format(in, "%H:%M", f);
    case 'D': return read_format(in, "%m/%d/%y", f);
    case 'n':
    case 't':
      while (!in.done() && is_ascii_space(in.peek())) ++in.pos;
      return true;
    case '%': return in.literal('%');
    default: return false;
  }
}

// White space in the format matches any run of white space, even an empty one, so "%d %H" also
// reads "0510". Other literal characters must match exactly, letter case included. After a false,
// the cursor and the fields may already have been changed.
bool read_format(Cursor& in, std::string_view format, Fields& f) {
  while (!format.empty()) {
    const char c = format[0];
    format.remove_prefix(1);
    if (c == '%') {
      if (!read_directive(in, format, f)) return false;
    } else if (is_ascii_space(c)) {
      while (!in.done() && is_ascii_space(in.peek())) ++in.pos;
    } else if (!in.literal(c)) {
      return false;
    }
  }
  return true;
}

std::optional<Fields> read_whole(std::string_view text, std::string_view format) {
  Cursor in{text};
  Fields f;
  // Without the done() test, "2024-03-05 10:00:00+02:00" would pass as a local time with its
  // offset unread.
  if (!read_format(in, format, f) || !in.done()) return std::nullopt;
  return f;
}

std::optional<std::int64_t> date_of(const Fields& f) {
  std::optional<std::int64_t> year = f.year;
  // %Y wins over %y. Two digits below 70 fall in the 2000s: 69 gives 2069 and 70 gives 1970.
  if (!year && f.year2) year = *f.year2 < 70 ? 2000 + *f.year2 : 1900 + *f.year2;
  if (!year) return std::nullopt;
  std::optional<std::int64_t> days;
  if (f.month && f.day) {
    days = days_from_civil(*year, static_cast<unsigned>(*f.month), static_cast<unsigned>(*f.day));
  } else if (f.yday) {
    auto jan1 = days_from_civil(*year, 1, 1);
    // The day of the year is bounded by the length of that year. Day 60 is 29 February in 2024 but
    // 1 March in 2023, and day 366 needs a leap year.
    const bool leap = last_day_of_month(static_cast<std::int32_t>(*year), 2) == 29;
    if (!jan1 || *f.yday < 1 || *f.yday > (leap ? 366 : 365)) return std::nullopt;
    days = *jan1 + *f.yday - 1;
    // A month read without a day must be the month in which the day of the year falls.
    if (f.month && static_cast<unsigned>(*f.month) != civil_from_days(*days).month) return std::nullopt;
  }
  if (!days) return std::nullopt;
  // A weekday does not pick the date, it can only refuse it: "Mon" with 2024-03-05, a Tuesday,
  // gives none.
  if (f.weekday && static_cast<unsigned>(*f.weekday) != weekday_of(*days)) return std::nullopt;
  return days;
}

std::optional<std::int32_t> time_of(const Fields& f) {
  int hour = 0;
  // A 24-hour value wins, and AM or PM is then ignored.
  if (f.hour) {
    hour = *f.hour;
  } else if (f.hour12) {
    if (*f.hour12 < 1 || *f.hour12 > 12) return std::nullopt;
    // The remainder turns 12 into 0 before the half day is added: 12 AM gives 0, 12 PM gives 12
    // and 1 PM gives 13. With neither AM nor PM read, the hour counts as AM.
    hour = *f.hour12 % 12 + (f.pm.value_or(false) ? 12 : 0);
  }
  const int minute = f.minute.value_or(0), second = f.second.value_or(0);
  // A leap second written as 60 is refused too, so the result stays within 0..86399.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return hour * 3600 + minute * 60 + second;
}

std::optional<LocalDateTime> local_of(const Fields& f) {
  auto days = date_of(f);
  auto seconds = time_of(f);
  if (!days || !seconds) return std::nullopt;
  return LocalDateTime{*days, *seconds, f.nanos};
}

constexpr std::array<std::string_view, 5> kDateTimeForms = {"%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%dT%H:%M:%S%.f",
                                                             "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S",
                                                             "%d/%m/%Y %H:%M:%S"};
// Order settles ambiguous texts: "03/04/2024" is 3 April because day-first is tried before
// month-first, while "03/25/2024" has no month 25 and falls through to 25 March.
constexpr std::array<std::string_view, 4> kDateForms = {"%Y-%m-%d", "%d/%m/%Y", "%m/%d/%Y", "%Y/%m/%d"};

// Exactly `n` digits.
std::optional<int> fixed_digits(std::string_view text, std::size_t& pos, std::size_t n) {
  if (text.size() - pos < n) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_ascii_digit(text[pos + i])) return std::nullopt;
    v = v * 10 + (text[pos + i] - '0');
  }
  pos += n;
  return v;
}

}  // namespace

CivilDate civil_from_days(std::int64_t days) {
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

std::optional<std::int64_t> days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // The year is checked while still wide, because date::year holds only 16 bits. Impossible days
  // such as 30 February are refused before the library is asked to convert them.
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > last_day_of_month(static_cast<std::int32_t>(year), month)) return std::nullopt;
  const date::year_month_day ymd{date::year{static_cast<int>(year)}, date::month{month}, date::day{day}};
  return date::sys_days{ymd}.time_since_epoch().count();
}

unsigned last_day_of_month(std::int32_t year, unsigned month) {
  static constexpr unsigned kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kLengths[(month - 1) % 12];
}

bool days_in_range(std::int64_t days) {
  // Both bounds are worked out on the first call and kept for later ones.
  static const std::int64_t kFirst = *days_from_civil(kMinYear, 1, 1);
  static const std::int64_t kLast = *days_from_civil(kMaxYear, 12, 31);
  return days >= kFirst && days <= kLast;
}

unsigned weekday_of(std::int64_t days) {
  return date::weekday{date::sys_days{date::days{days}}}.c_encoding();
}

std::optional<OffsetDateTime> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  auto year = fixed_digits(text, pos, 4);
  // The length test stands before each text[pos++], so a text that ends early gives none and is
  // not read past its end.
  if (!year || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto month = fixed_digits(text, pos, 2);
  if (!month || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto day = fixed_digits(text, pos, 2);
  if (!day || pos >= text.size()) return std::nullopt;
  const char sep = text[pos++];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  auto hour = fixed_digits(text, pos, 2);
  if (!hour || pos >= text.size() || text[pos++] != ':') return std::nullopt;
  auto minute = fixed_digits(text, pos, 2);
  if (!minute || pos >= text.size() || text[pos++] != ':') return std::nullopt;
  auto second = fixed_digits(text, pos, 2);
  if (!second) return std::nullopt;
  std::int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    Cursor c{text, pos + 1};
    auto fraction = c.fraction();
    if (!fraction) return std::nullopt;
    nanos = *fraction;
    pos = c.pos;
  }
  // A zone is required: a text without one gives none here, which lets datetime_from_text_in_zone
  // place it in the caller's zone.
  if (pos >= text.size()) return std::nullopt;
  std::int32_t offset = 0;
  const char zone = text[pos++];
  if (zone == 'Z' || zone == 'z') {
    offset = 0;
  } else if (zone == '+' || zone == '-') {
    auto oh = fixed_digits(text, pos, 2);
    if (!oh || pos >= text.size() || text[pos++] != ':') return std::nullopt;
    auto om = fixed_digits(text, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-05:30" gives -19800.
    offset = (*oh * 3600 + *om * 60) * (zone == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  auto days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  if (!days || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  // The wall time is kept as written and not shifted by the offset: "10:00:00+02:00" gives
  // 10:00:00 with offset 7200.
  return OffsetDateTime{{*days, *hour * 3600 + *minute * 60 + *second, nanos}, offset};
}

std::optional<LocalDateTime> parse_datetime_lenient(std::string_view raw) {
  const std::string_view text = trim_unicode_white_space(raw);
  if (text.empty()) return std::nullopt;
  for (std::string_view form : kDateTimeForms) {
    // A form that matches but gives an impossible date or time does not end the search; the next
    // one is tried.
    if (auto f = read_whole(text, form))
      if (auto local = local_of(*f)) return local;
  }
  // Catches texts that end in an offset or "Z", which the forms above leave unread. The offset is
  // dropped and only the wall time returned.
  if (auto rfc = parse_rfc3339(text)) return rfc->wall;
  for (std::string_view form : kDateForms) {
    if (auto f = read_whole(text, form))
      if (auto days = date_of(*f)) return LocalDateTime{*days, 0, 0};
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_date_with_format(std::string_view text, std::string_view format) {
  // The text is not trimmed here, so outer blanks fail unless the format has white space in the
  // same place.
  auto f = read_whole(text, format);
  if (!f) return std::nullopt;
  // Time fields must be readable, but only the date is formed.
  if (!time_of(*f)) return std::nullopt;
  return date_of(*f);
}

}  // namespace kx
