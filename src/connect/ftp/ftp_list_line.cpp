/*
 * Reads one listing line into an entry by strict parsing: a part that does not read makes the
 * whole line give none, not a half-filled entry. MLSD lines go to the fact reader alone, while
 * LIST lines are tried as Unix and then as DOS. All three readers bring their dates to Unix
 * seconds through one helper and write them with `ftp_time_text`, so the times share one text
 * form.
 */
#include "connect/ftp/ftp_list_line.hpp"

#include <array>
#include <charconv>
#include <chrono>

#include <fmt/format.h>
#include <re2/re2.h>

#include "engine/expr/date_parse.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kFutureSlack = 15'552'000;  // 180 days

// Digits only (at least one), within 64 bits.
std::optional<std::uint64_t> list_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A stop before the end means a stray character, as in "12a"; a number beyond 64 bits sets `ec`.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The length limits also guard the cast: up to nine digits fit an unsigned. The MLSD size allows
// 20, so its caller uses this only as a check and takes the value from `list_u64`.
std::optional<unsigned> list_digits(std::string_view s, std::size_t min_digits, std::size_t max_digits) {
  if (s.size() < min_digits || s.size() > max_digits) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  auto v = list_u64(s);
  if (!v) return std::nullopt;
  return static_cast<unsigned>(*v);
}

std::optional<unsigned> list_month(std::string_view abbr) {
  static constexpr std::array<std::string_view, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                             "jul", "aug", "sep", "oct", "nov", "dec"};
  if (abbr.size() != 3) return std::nullopt;
  std::string lower;
  for (char c : abbr) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == lower) return static_cast<unsigned>(i + 1);
  return std::nullopt;
}

std::optional<std::int64_t> list_unix_seconds(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                         unsigned minute, unsigned second) {
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  auto days = days_from_civil(year, month, day);
  if (!days) return std::nullopt;
  return *days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

std::int32_t list_year_of(std::int64_t unix_secs) {
  std::int64_t days = unix_secs / kSecondsPerDay;
  // Division rounds toward zero, so moments before 1970 need one day less: -1 second gives day 0
  // with remainder -1, corrected to day -1, which lies in 1969.
  if (unix_secs % kSecondsPerDay < 0) --days;
  return civil_from_days(days).year;
}

// Splits at runs of blanks.
std::vector<std::string_view> list_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// "%b %d %Y", else "%b %d %H:%M" in the present year (the year before when that is
// more than 180 days ahead).
std::optional<std::int64_t> unix_list_date(std::string_view text, std::int64_t now) {
  auto w = list_words(trim(text));
  if (w.size() != 3) return std::nullopt;
  auto month = list_month(w[0]);
  auto day = list_digits(w[1], 1, 2);
  if (!month || !day) return std::nullopt;
  // A third word of exactly four digits is a year and the time is midnight; anything else must
  // hold a colon.
  if (auto year = list_digits(w[2], 4, 4)) return list_unix_seconds(*year, *month, *day, 0, 0, 0);
  const std::size_t colon = w[2].find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hour = list_digits(w[2].substr(0, colon), 1, 2);
  auto minute = list_digits(w[2].substr(colon + 1), 1, 2);
  if (!hour || !minute) return std::nullopt;
  const std::int32_t this_year = list_year_of(now);
  auto t = list_unix_seconds(this_year, *month, *day, *hour, *minute, 0);
  if (!t) return std::nullopt;
  // Read on 10 January 2025, "Dec 20 10:30" would lie 344 days ahead and so becomes 2024, while
  // "Jan 11 10:30" is one day ahead and stays in 2025. The slack lets a server clock or time zone
  // run ahead without costing a year.
  if (*t - now > kFutureSlack) return list_unix_seconds(this_year - 1, *month, *day, *hour, *minute, 0);
  return t;
}

std::optional<RemoteEntry> read_unix_line(std::string_view line, std::int64_t now) {
  // Compiled on the first call and then shared, which is sound because RE2 matching is
  // thread-safe. The last group takes the rest of the line, so blanks inside a name survive.
  static const RE2 pattern(
      R"(^([\-ld])([\-rwxsStT]{9})\s+(\d+)\s+([^ ]+)\s+([^ ]+)\s+(\d+)\s+([^ ]+\s+\d{1,2}\s+(?:\d{1,2}:\d{1,2}|\d{4}))\s+(.+)$)");
  std::string kind, perms, links, owner, group, size, date, name;
  if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), pattern, &kind, &perms, &links, &owner, &group,
                      &size, &date, &name))
    return std::nullopt;
  RemoteEntry entry;
  auto bytes = list_u64(size);
  auto t = unix_list_date(date, now);
  if (!bytes || !t) return std::nullopt;
  entry.size = *bytes;
  entry.is_dir = kind == "d";
  entry.name = name;
  // The target is not part of the name: "cur -> /data/v2" gives "cur".
  if (kind == "l") {
    const std::size_t arrow = name.find(" -> ");
    if (arrow != std::string::npos) entry.name = name.substr(0, arrow);
  }
  entry.modified = ftp_time_text(*t, 0);
  return entry;
}

std::optional<std::int64_t> dos_list_date(std::string_view text) {
  // MM-DD-YY, blanks, HH:MM, optional blanks, AM or PM (the pattern guarantees the shape).
  auto month = list_digits(text.substr(0, 2), 2, 2);
  auto day = list_digits(text.substr(3, 2), 2, 2);
  auto yy = list_digits(text.substr(6, 2), 2, 2);
  // The blanks before the time vary in number, so the rest is trimmed and its positions counted
  // anew: "02:30PM" has the hour at 0 and the minute at 3.
  std::string_view rest = trim(text.substr(8));
  auto hour = list_digits(rest.substr(0, 2), 2, 2);
  auto minute = list_digits(rest.substr(3, 2), 2, 2);
  const bool pm = rest.back() == 'M' && rest[rest.size() - 2] == 'P';
  if (!month || !day || !yy || !hour || !minute || *hour < 1 || *hour > 12) return std::nullopt;
  // Two-digit years split at 70: 69 is 2069 and 70 is 1970.
  const std::int64_t year = *yy < 70 ? 2000 + *yy : 1900 + *yy;
  // The remainder turns 12 into 0 before the afternoon is added: 12:05AM is hour 0, 12:05PM is 12
  // and 02:30PM is 14.
  const unsigned h24 = (*hour % 12) + (pm ? 12 : 0);
  return list_unix_seconds(year, *month, *day, h24, *minute, 0);
}

std::optional<RemoteEntry> read_dos_line(std::string_view line) {
  static const RE2 pattern(R"(^(\d{2}\-\d{2}\-\d{2}\s+\d{2}:\d{2}\s*[AP]M)\s+(<DIR>)?([\d,]*)\s+(.+)$)");
  std::string date, dir, size, name;
  if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), pattern, &date, &dir, &size, &name))
    return std::nullopt;
  auto t = dos_list_date(date);
  if (!t) return std::nullopt;
  RemoteEntry entry;
  entry.name = name;
  entry.is_dir = !dir.empty();
  if (!entry.is_dir) {
    // Sizes may be grouped, so "1,234" is read as 1234. A file line with no digits here gives no
    // entry.
    std::string digits;
    for (char c : size)
      if (c != ',') digits += c;
    auto bytes = list_u64(digits);
    if (!bytes) return std::nullopt;
    entry.size = *bytes;
  }
  entry.modified = ftp_time_text(*t, 0);
  return entry;
}

std::optional<RemoteEntry> read_mlsd_line(std::string_view line) {
  RemoteEntry entry;
  // The epoch stands until a "modify" fact replaces it, so `modified` is never empty.
  entry.modified = ftp_time_text(0, 0);
  if (!line.empty() && line.front() == ' ') {
    entry.name = std::string(line.substr(1));
    return entry;
  }
  std::string_view facts = line;
  // The first "; " ends the facts, so a name may hold one itself: "type=file;size=5; a; b.txt"
  // names "a; b.txt".
  const std::size_t split = line.find("; ");
  if (split != std::string_view::npos) {
    facts = line.substr(0, split);
    entry.name = std::string(line.substr(split + 2));
  } else {
    // Without that separator the name is what follows the last ";", or the whole line. `facts`
    // still covers the full line, and a plain name in it is skipped below for having no "=".
    const std::size_t last = line.rfind(';');
    std::string_view name = last == std::string_view::npos ? line : line.substr(last + 1);
    while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
    entry.name = std::string(name);
  }
  std::size_t start = 0;
  // The last piece sets `start` one past the size, which ends the loop; an empty `facts` takes one
  // harmless pass.
  while (start <= facts.size()) {
    std::size_t end = facts.find(';', start);
    if (end == std::string_view::npos) end = facts.size();
    std::string_view fact = facts.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = fact.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = fact.substr(0, eq);
    std::string_view value = fact.substr(eq + 1);
    // A value ends at a second "=": "type=OS.unix=slink:/x" leaves "OS.unix", an unknown type that
    // refuses the line.
    if (const std::size_t eq2 = value.find('='); eq2 != std::string_view::npos) value = value.substr(0, eq2);
    if (ascii_iequals(key, "type")) {
      if (ascii_iequals(value, "dir") || ascii_iequals(value, "cdir") || ascii_iequals(value, "pdir")) {
        entry.is_dir = true;
      } else if (ascii_iequals(value, "file") || ascii_iequals(value, "link")) {
        entry.is_dir = false;
      } else {
        return std::nullopt;
      }
    } else if (ascii_iequals(key, "size")) {
      std::string_view digits = value;
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      // Twenty digits is the length of the largest 64-bit number; `list_u64` still refuses a
      // 20-digit value above it.
      auto bytes = list_digits(digits, 1, 20) ? list_u64(digits) : std::nullopt;
      if (!bytes) return std::nullopt;
      entry.size = *bytes;
    } else if (ascii_iequals(key, "modify")) {
      auto t = parse_ftp_fact_time(value);
      if (!t) return std::nullopt;
      entry.modified = *t;
    } else if (ascii_iequals(key, "unix.mode")) {
      // The mode is only checked for three or four octal digits and not kept, yet a bad one drops
      // the entry.
      if (value.size() < 3 || value.size() > 4) return std::nullopt;
      for (char c : value)
        if (c < '0' || c > '7') return std::nullopt;
    }
  }
  return entry;
}

}  // namespace

std::string ftp_time_text(std::int64_t unix_secs, std::uint32_t nanos) {
  std::int64_t days = unix_secs / kSecondsPerDay;
  std::int64_t rem = unix_secs % kSecondsPerDay;
  // Brings the remainder into 0 to 86399, so -1 becomes 23:59:59 on 1969-12-31.
  if (rem < 0) {
    rem += kSecondsPerDay;
    --days;
  }
  const CivilDate d = civil_from_days(days);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", d.year, d.month, d.day, rem / 3600,
                                 (rem / 60) % 60, rem % 60);
  if (nanos != 0) {
    // Picks the shortest of the three widths that loses nothing: 500000000 gives ".500" and 500000
    // gives ".000500".
    if (nanos % 1'000'000 == 0) {
      text += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1000 == 0) {
      text += fmt::format(".{:06}", nanos / 1000);
    } else {
      text += fmt::format(".{:09}", nanos);
    }
  }
  return text + "+00:00";
}

std::optional<std::string> parse_ftp_fact_time(std::string_view text) {
  // The fixed positions below rely on these 14 characters.
  if (text.size() < 14) return std::nullopt;
  auto year = list_digits(text.substr(0, 4), 4, 4);
  auto month = list_digits(text.substr(4, 2), 2, 2);
  auto day = list_digits(text.substr(6, 2), 2, 2);
  auto hour = list_digits(text.substr(8, 2), 2, 2);
  auto minute = list_digits(text.substr(10, 2), 2, 2);
  auto second = list_digits(text.substr(12, 2), 2, 2);
  if (!year || !month || !day || !hour || !minute || !second || *second > 59) return std::nullopt;
  std::uint32_t nanos = 0;
  std::string_view rest = text.substr(14);
  if (!rest.empty()) {
    // A dot and one to nine digits, since nanoseconds hold no more.
    if (rest.front() != '.' || rest.size() < 2 || rest.size() > 10) return std::nullopt;
    std::string digits(rest.substr(1));
    for (char c : digits)
      if (c < '0' || c > '9') return std::nullopt;
    // Padding on the right scales the fraction: "5" becomes 500000000, half a second. Nine checked
    // digits always read, so the dereference below holds.
    digits.resize(9, '0');
    nanos = static_cast<std::uint32_t>(*list_u64(digits));
  }
  auto t = list_unix_seconds(*year, *month, *day, *hour, *minute, *second);
  if (!t) return std::nullopt;
  return ftp_time_text(*t, nanos);
}

std::optional<RemoteEntry> parse_ftp_list_line(std::string_view line, bool machine_listing,
                                               std::int64_t now_unix_seconds) {
  if (machine_listing) return read_mlsd_line(line);
  // A Unix line starts with a letter or "-" and a DOS line with a digit, so no line fits both.
  if (auto entry = read_unix_line(line, now_unix_seconds)) return entry;
  return read_dos_line(line);
}

std::optional<RemoteEntry> parse_ftp_list_line(std::string_view line, bool machine_listing) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return parse_ftp_list_line(line, machine_listing, now);
}

}  // namespace kx
