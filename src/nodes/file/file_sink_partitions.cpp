/*
 * Turns partition settings, row values and a start time into file paths. `read_partition_rule`
 * checks the settings and yields a rule with just the fields its kind needs filled in. For a date
 * rule, `date_partition_key` parses the row's value and formats it, so rows whose times format
 * alike share a key. `sanitize_partition_value` reduces free text to characters fit for a file
 * name, and `expand_file_tokens` puts a key into the path template. The functions keep no state
 * between calls; the caller holds the rule, the clock and the open files.
 */
#include "nodes/file/file_sink_partitions.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "engine/expr/date_format.hpp"
#include "nodes/output_target.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/char_class.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_text.hpp"
#include "signing/studio_identity.hpp"

namespace kx {
namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again and the loop ends. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// Megabytes as a decimal number; unreadable text counts as 0.
double read_megabytes(std::string_view text) {
  // `strtod` needs a terminated string, which a view does not promise, hence the copy.
  const std::string trimmed(trim_unicode_white_space(text));
  if (trimmed.empty()) return 0;
  char* end = nullptr;
  const double mb = std::strtod(trimmed.c_str(), &end);
  // The whole text has to be a number: "12 MB" stops at the space and gives 0, as does a value too
  // large for a double. The caller treats 0 as a missing size.
  if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(mb)) return 0;
  return mb;
}

// A cursor over a date-time text for the fixed forms.
struct Scan {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos == text.size(); }
  bool literal(char c) {
    if (pos < text.size() && text[pos] == c) return ++pos, true;
    return false;
  }
  // Between `min` and `max` ASCII digits.
  std::optional<std::int64_t> digits(std::size_t min, std::size_t max) {
    // Reads greedily up to `max` digits and moves `pos` only on success. With the limits used
    // here, at most 9 digits, `v` cannot overflow.
    std::size_t n = 0;
    std::int64_t v = 0;
    while (pos + n < text.size() && n < max && text[pos + n] >= '0' && text[pos + n] <= '9')
      v = v * 10 + (text[pos + n++] - '0');
    if (n < min) return std::nullopt;
    pos += n;
    return v;
  }
};

// Month and day may have one digit, so "2024-3-5" is read like "2024-03-05". Whether the day
// exists in the calendar is left to `days_from_civil`, which can answer with none.
std::optional<std::int64_t> scan_date(Scan& s) {
  auto y = s.digits(4, 6);
  if (!y || !s.literal('-')) return std::nullopt;
  auto m = s.digits(1, 2);
  if (!m || !s.literal('-')) return std::nullopt;
  auto d = s.digits(1, 2);
  if (!d) return std::nullopt;
  return days_from_civil(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d));
}

// "H:M" with optional ":S" and, after seconds, an optional fraction.
std::optional<std::pair<std::int32_t, std::int32_t>> scan_clock(Scan& s) {
  auto h = s.digits(1, 2);
  if (!h || *h > 23 || !s.literal(':')) return std::nullopt;
  auto mi = s.digits(1, 2);
  if (!mi || *mi > 59) return std::nullopt;
  std::int64_t sec = 0;
  std::int64_t nanos = 0;
  if (s.literal(':')) {
    auto se = s.digits(1, 2);
    if (!se || *se > 59) return std::nullopt;
    sec = *se;
    if (s.literal('.')) {
      const std::size_t start = s.pos;
      auto f = s.digits(1, 9);
      if (!f) return std::nullopt;
      nanos = *f;
      // Scales the fraction to nanoseconds by the number of digits read: ".25" gives 25 from two
      // digits, and seven multiplications by 10 make it 250000000. Leading zeros count as digits,
      // so ".025" gives 25000000.
      for (std::size_t n = s.pos - start; n < 9; ++n) nanos *= 10;
    }
  }
  // Seconds since midnight and nanoseconds: "1:02:03.25" gives 3600 + 120 + 3 = 3723 and
  // 250000000.
  return std::pair{static_cast<std::int32_t>(*h * 3600 + *mi * 60 + sec), static_cast<std::int32_t>(nanos)};
}

}  // namespace

std::expected<PartitionRule, std::string> read_partition_rule(const NodeSpec& spec,
                                                              const FileSinkSettings& settings) {
  PartitionRule rule;
  const std::string kind = get_prop_str(spec, "partition", "none");
  if (kind.empty() || kind == "none") return rule;
  if (kind == "date") {
    rule.kind = PartitionKind::Date;
    rule.timestamp_field = get_prop_str(spec, "partitionTimestamp", "created_at");
    const std::string granularity = get_prop_str(spec, "partitionGranularity", "day");
    // A granularity other than month, year or hour is treated as day. The format decides how
    // finely rows are split, because the formatted text is itself the key.
    rule.date_format = granularity == "month"  ? "%Y-%m"
                       : granularity == "year" ? "%Y"
                       : granularity == "hour" ? "%Y-%m-%d_%H"
                                               : "%Y-%m-%d";
    return rule;
  }
  if (kind == "field") {
    rule.kind = PartitionKind::Field;
    rule.field = get_prop_str(spec, "partitionField", "");
    if (rule.field.empty()) return std::unexpected(std::string("partition by field: choose the partition field"));
    return rule;
  }
  if (kind == "size") {
    rule.kind = PartitionKind::Size;
    const double mb = read_megabytes(get_prop_str(spec, "partitionMaxMb", ""));
    if (!(mb > 0)) return std::unexpected(std::string("partition by size: set the maximum file size (MB)"));
    if (is_workbook_target(settings))
      return std::unexpected(std::string("partition by size is not available for Excel"));
    const double bytes = std::floor(mb * 1024.0 * 1024.0);
    // Converting a double beyond the 64-bit range is undefined, so sizes from 1.8e19 up, just
    // below 2^64, become UINT64_MAX. An ordinary setting such as 1.5 MB gives 1572864 bytes.
    rule.max_bytes = bytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
    return rule;
  }
  return std::unexpected(fmt::format("unknown partitioning '{}'", kind));
}

SinkClock local_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  // Rounds down rather than towards zero, so the remainder used for `nanos` stays between 0 and
  // 999999999 even for a clock set before 1970.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  ::localtime_r(&t, &tm);
  SinkClock clock;
  clock.offset_seconds = static_cast<std::int32_t>(tm.tm_gmtoff);
  // `tm_year` counts from 1900 and `tm_mon` from 0, hence the two corrections.
  clock.wall.days = days_from_civil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                    static_cast<unsigned>(tm.tm_mday))
                        .value_or(0);
  // `tm_sec` can be 60 in a leap second; capping it at 59 keeps the time within one day.
  clock.wall.seconds = tm.tm_hour * 3600 + tm.tm_min * 60 + (tm.tm_sec > 59 ? 59 : tm.tm_sec);
  clock.wall.nanos = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count());
  return clock;
}

std::string rfc3339_text(const SinkClock& t) { return write_instant(t.wall, t.offset_seconds); }

std::string sanitize_partition_value(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = utf8_next(text, pos);
    // Letters and digits of other scripts are kept, while separators such as "/" and bytes that
    // are not valid UTF-8 turn into "_".
    const bool keep = c.valid && (is_letter_or_digit(c.code) || c.code == U' ' || c.code == U'-' ||
                                  c.code == U'.' || c.code == U'=' || c.code == U'_');
    if (keep) kept.append(text.substr(pos, c.length));
    else kept.push_back('_');
    pos += c.length;
  }
  // Trimming follows the replacement, so outer spaces vanish instead of becoming "_". The ".."
  // pass then leaves no two dots together: "../x" becomes ".._x" and finally "__x", and "a...b"
  // becomes "a_.b".
  std::string out(trim_unicode_white_space(kept));
  for (std::size_t pos = out.find(".."); pos != std::string::npos; pos = out.find("..", pos + 1))
    out.replace(pos, 2, "_");
  if (out.empty()) return "_empty";
  return out;
}

std::optional<LocalDateTime> parse_partition_time(const Value& value) {
  const std::string text = value_to_text(value);
  const std::string_view trimmed = trim_unicode_white_space(text);
  // The wall time is taken as written, without conversion to local time or UTC:
  // "2024-03-05T23:30:00+02:00" belongs to 2024-03-05 on any machine.
  if (auto offset = parse_rfc3339(trimmed)) return offset->wall;
  Scan s{trimmed};
  auto day = scan_date(s);
  if (!day) return std::nullopt;
  if (s.at_end()) return LocalDateTime{*day, 0, 0};
  if (!s.literal(' ') && !s.literal('T')) return std::nullopt;
  auto clock = scan_clock(s);
  // Text left over after the clock makes the value unreadable, so "2024-03-05 10:00 noon" gives
  // none instead of a guessed time.
  if (!clock || !s.at_end()) return std::nullopt;
  return LocalDateTime{*day, clock->first, clock->second};
}

std::optional<std::string> date_partition_key(const Value* value, const PartitionRule& rule) {
  if (value == nullptr) return std::nullopt;
  auto time = parse_partition_time(*value);
  if (!time) return std::nullopt;
  return format_local_datetime(*time, rule.date_format);
}

std::string expand_file_tokens(std::string_view path_template, std::string_view partition,
                               const LocalDateTime& start) {
  std::string path(path_template);
  if (path.find("${date}") != std::string::npos) replace_all(path, "${date}", write_date(start.days));
  if (path.find("${datetime}") != std::string::npos)
    replace_all(path, "${datetime}", format_local_datetime(start, "%Y-%m-%d_%H-%M-%S").value_or(""));
  // The UUID is drawn once per call, so several ${uuid} tokens in one path get the same value.
  if (path.find("${uuid}") != std::string::npos) replace_all(path, "${uuid}", new_uuid_v4());
  // The partition goes in after the date, time and UUID tokens, so text in it that looks like one
  // of those stays literal. An empty partition leaves a ${partition} token in place.
  if (!partition.empty()) {
    if (path.find("${partition}") != std::string::npos) {
      replace_all(path, "${partition}", partition);
    } else {
      // The dot is searched only behind the last separator, so dots in folder names do not count.
      // "out/data.csv.gz" with "2024-03" becomes "out/data_2024-03.csv.gz"; a name without a dot,
      // or one starting with a dot, gets the text at its end.
      const std::size_t sep = path.find_last_of("/\\");
      const std::size_t name_start = sep == std::string::npos ? 0 : sep + 1;
      const std::size_t dot = path.find('.', name_start);
      const std::string insert = fmt::format("_{}", partition);
      if (dot == std::string::npos || dot == name_start) path += insert;
      else path.insert(dot, insert);
    }
  }
  if (path.find("${seq}") != std::string::npos) {
    // Runs last because the name is tested against the file system and must be complete by then.
    // Each number is put into a fresh copy, as `path` has to keep its token for the next try. The
    // name is looked up but not reserved, so a second call gives the same number until the file
    // exists. The bound on `k` ends the search.
    for (std::uint64_t k = 1;; ++k) {
      std::string candidate = path;
      replace_all(candidate, "${seq}", std::to_string(k));
      struct stat st {};
      if (k >= 999999 || ::stat(candidate.c_str(), &st) != 0) return candidate;
    }
  }
  return path;
}

}  // namespace kx
