/*
 * Converts values from one kind to another, reads numbers and dates from text, and takes JSON
 * apart into fields and rows. cast_value is the entry for casts: it picks a converter by target,
 * and input that cannot be converted becomes Null. The value_to_ functions trim white space from
 * text and pass it to strict parsers that must use up all of it. A Float or Decimal too large for
 * an Int is also counted as an overflow on the calling thread, which compile_expr relies on when
 * it folds casts.
 */
#include "engine/expr/conversions.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/expr/arith_overflow.hpp"
#include "engine/expr/truth.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {

namespace {

// The largest magnitude is 79228162514264337593543950335. Working in 128 bits leaves room for one
// more step of mag * 10 + 9 before the comparison with this limit.
constexpr unsigned __int128 kMaxMagnitude = (static_cast<unsigned __int128>(1) << 96) - 1;

// Rounds the accumulated magnitude by the first dropped digit and whether any
// later dropped digit is non-zero (half to even).
unsigned __int128 round_dropped(unsigned __int128 mag, int first_dropped, bool rest_nonzero) {
  // A dropped tail of exactly one half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4,
  // but 2.51 gives 3.
  bool up = first_dropped > 5 || (first_dropped == 5 && (rest_nonzero || (mag % 2) == 1));
  return up ? mag + 1 : mag;
}

// Collects the digits in `mag` and counts the places after the point in `scale`: "-1_234.50" gives
// magnitude 123450, scale 2, negative. White space and exponents are refused.
std::expected<Decimal, std::string> parse_plain_decimal(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("Invalid decimal: empty"));
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::unexpected(std::string("Invalid decimal: no digits"));
  unsigned __int128 mag = 0;
  int scale = 0;
  bool seen_point = false, any_digit = false, truncated = false;
  int first_dropped = -1;
  bool rest_nonzero = false;
  char prev = '\0';
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      // An underscore must follow a digit or another underscore and cannot end the text: "1__0"
      // reads as 10, while "_1", "1_" and "1._5" fail. The test at the point refuses "1_.5".
      if (!(is_ascii_digit(prev) || prev == '_') || i + 1 == text.size())
        return std::unexpected(std::string("Invalid decimal: unknown character"));
      prev = c;
      continue;
    }
    if (c == '.') {
      if (seen_point || prev == '_') return std::unexpected(std::string("Invalid decimal: two decimal points"));
      seen_point = true;
      prev = c;
      continue;
    }
    if (!is_ascii_digit(c)) return std::unexpected(std::string("Invalid decimal: unknown character"));
    any_digit = true;
    prev = c;
    int d = c - '0';
    // Digits past the kept precision are still checked for validity, but serve only the rounding
    // at the end.
    if (truncated) {
      if (first_dropped < 0) first_dropped = d;
      else if (d != 0) rest_nonzero = true;
      continue;
    }
    if (seen_point && scale == kDecimalMaxScale) {
      truncated = true;
      first_dropped = d;
      continue;
    }
    unsigned __int128 next = mag * 10 + static_cast<unsigned>(d);
    if (next > kMaxMagnitude) {
      // Too many digits before the point cannot be dropped without changing the size of the
      // number, so that is an error. After the point they only cost precision.
      if (!seen_point) return std::unexpected(std::string("Invalid decimal: overflow from too many digits"));
      truncated = true;
      first_dropped = d;
      continue;
    }
    mag = next;
    if (seen_point) ++scale;
  }
  if (!any_digit) return std::unexpected(std::string("Invalid decimal: no digits"));
  if (truncated) {
    mag = round_dropped(mag, first_dropped, rest_nonzero);
    if (mag > kMaxMagnitude) {  // the carry went past 96 bits: one place less
      mag = (mag + 5) / 10;
      --scale;
    }
  }
  return decimal_from_parts(mag, static_cast<std::uint8_t>(scale), negative);
}

std::string_view trim_ws(std::string_view s) { return trim_unicode_white_space(s); }

}  // namespace

std::int64_t saturate_f64_to_i64(double d) {
  if (std::isnan(d)) return 0;
  // As a double this constant is 2^63, one past the largest Int. Using >= keeps 2^63 itself away
  // from the cast below, where it would be undefined behaviour.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Unlike saturate_f64_to_i64, a number out of range is not clamped: 1e19 becomes Null and counts
// as an overflow. NaN is 0 in both and is not counted.
Value f64_to_int_value(double d) {
  if (std::isnan(d)) return std::int64_t{0};
  // 2^63 is the first double past the largest Int; -2^63 is the smallest Int.
  if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) [[unlikely]] {
    note_int_overflow();
    return Null{};
  }
  return static_cast<std::int64_t>(d);
}

Value int_value_of(const Value& v) {
  switch (value_kind(v)) {
    case ValueKind::Float: return f64_to_int_value(std::get<double>(v));
    case ValueKind::Decimal: {
      if (auto i = decimal_to_int(std::get<Decimal>(v))) return *i;
      note_int_overflow();
      return Null{};
    }
    default: {
      // Float never gets here, so the clamping in value_to_i64 does not apply. Text that does not
      // parse, even for having too many digits, is Null without being counted.
      if (auto i = value_to_i64(v)) return *i;
      return Null{};
    }
  }
}

std::optional<std::int64_t> parse_i64_strict(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i)
    if (!is_ascii_digit(text[i])) return std::nullopt;
  // from_chars accepts a leading minus but not a plus, so only the plus is removed.
  std::string_view digits = text[0] == '+' ? text.substr(1) : text;
  std::int64_t out = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return out;
}

std::optional<double> parse_f64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
    // from_chars would read a minus of its own, so without this test "+-5" and "--5" would pass as
    // numbers.
    if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  }
  // from_chars also takes "nan(...)"; a plain reader does not.
  if (body.find('(') != std::string_view::npos) return std::nullopt;
  double out = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), out);
  if (ptr != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as a decimal reader rounds.
    bool tiny = true;
    for (char c : body) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') { tiny = false; break; }
    }
    std::size_t e = body.find_first_of("eE");
    if (e != std::string_view::npos) tiny = body.substr(e + 1).starts_with('-');
    out = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -out : out;
}

// The plain form is tried first, and the scientific reader only when there is an "e". If both
// fail, the caller gets the plain reader's error.
std::expected<Decimal, std::string> parse_decimal_text(std::string_view text) {
  auto plain = parse_plain_decimal(text);
  if (plain) return plain;
  if (text.find_first_of("eE") != std::string_view::npos) {
    if (auto sci = decimal_parse_scientific(text)) return *sci;
  }
  return plain;
}

// Text must be a whole number: " 12 " gives 12, but "12.0" gives nullopt. A Float is clamped here
// without counting; int_value_of handles Float itself for that reason.
std::optional<std::int64_t> value_to_i64(const Value& v) {
  switch (value_kind(v)) {
    case ValueKind::Bool: return std::get<bool>(v) ? 1 : 0;
    case ValueKind::Int: return std::get<std::int64_t>(v);
    case ValueKind::Float: return saturate_f64_to_i64(std::get<double>(v));
    case ValueKind::Decimal: return decimal_to_int(std::get<Decimal>(v));
    case ValueKind::String: return parse_i64_strict(trim_ws(std::get<std::string>(v)));
    default: return std::nullopt;
  }
}

std::optional<double> value_to_f64(const Value& v) {
  switch (value_kind(v)) {
    case ValueKind::Bool: return std::get<bool>(v) ? 1.0 : 0.0;
    case ValueKind::Int: return static_cast<double>(std::get<std::int64_t>(v));
    case ValueKind::Float: return std::get<double>(v);
    case ValueKind::Decimal: return decimal_to_double(std::get<Decimal>(v));
    case ValueKind::String: return parse_f64(trim_ws(std::get<std::string>(v)));
    default: return std::nullopt;
  }
}

// Bool has no decimal form here, unlike in value_to_i64 and value_to_f64, so casting true to
// decimal gives Null.
std::optional<Decimal> value_to_decimal(const Value& v) {
  switch (value_kind(v)) {
    case ValueKind::Int: return decimal_from_int(std::get<std::int64_t>(v));
    case ValueKind::Float: return decimal_from_double(std::get<double>(v));
    case ValueKind::Decimal: return std::get<Decimal>(v);
    case ValueKind::String: {
      auto parsed = parse_decimal_text(trim_ws(std::get<std::string>(v)));
      if (parsed) return *parsed;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

namespace {

// Reads 1..max_width digits greedily.
bool read_number(std::string_view s, std::size_t& pos, int max_width, int& out) {
  int n = 0, width = 0;
  while (pos < s.size() && width < max_width && is_ascii_digit(s[pos])) {
    n = n * 10 + (s[pos] - '0');
    ++pos;
    ++width;
  }
  out = n;
  return width > 0;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_date(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it is used as an index into kDays.
  if (m < 1 || m > 12 || d < 1) return false;
  int max = kDays[m - 1] + ((m == 2 && leap_year(y)) ? 1 : 0);
  return d <= max;
}

// Walks the pattern and the text together; a directive reads up to four digits for the year and
// two otherwise, and other characters must match exactly. Text left over fails, so a date followed
// by a time is refused. "5/3/2024" with "%d/%m/%Y" gives "2024-03-05".
std::optional<std::string> parse_date_with(std::string_view text, std::string_view pattern) {
  int y = -1, m = -1, d = -1;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      char directive = pattern[++i];
      int* target = directive == 'Y' ? &y : directive == 'm' ? &m : &d;
      if (!read_number(text, pos, directive == 'Y' ? 4 : 2, *target)) return std::nullopt;
      continue;
    }
    if (pos >= text.size() || text[pos] != pattern[i]) return std::nullopt;
    ++pos;
  }
  if (pos != text.size() || !valid_date(y, m, d)) return std::nullopt;
  std::string out(10, '0');
  auto put = [&](std::size_t at, int value, int width) {
    // Writes the digits from right to left, which pads with zeros: month 3 becomes "03".
    for (int k = width - 1; k >= 0; --k) {
      out[at + static_cast<std::size_t>(k)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(0, y, 4);
  out[4] = '-';
  put(5, m, 2);
  out[7] = '-';
  put(8, d, 2);
  return out;
}

}  // namespace

std::optional<std::string> parse_cast_date(std::string_view text) {
  // The order decides ambiguous dates: "03/04/2024" is 3 April because the day-first pattern comes
  // earlier. "02/13/2024" has no month 13, so it falls to the month-first pattern and gives
  // "2024-02-13".
  for (std::string_view pattern : {"%Y-%m-%d", "%d/%m/%Y", "%m/%d/%Y", "%Y%m%d"}) {
    if (auto out = parse_date_with(text, pattern)) return out;
  }
  return std::nullopt;
}

// Names match exactly, in lower case. An unknown one gives Unchanged, with which cast_value
// returns its input as it is.
CastTarget cast_target(std::string_view target) {
  if (target == "int" || target == "integer") return CastTarget::Int;
  if (target == "float") return CastTarget::Float;
  if (target == "decimal") return CastTarget::Decimal;
  if (target == "text" || target == "string") return CastTarget::Text;
  if (target == "bool" || target == "boolean") return CastTarget::Bool;
  if (target == "date") return CastTarget::Date;
  return CastTarget::Unchanged;
}

Value cast_value(const Value& v, CastTarget target) {
  switch (target) {
    case CastTarget::Int: return int_value_of(v);
    case CastTarget::Float:
      if (auto f = value_to_f64(v)) return *f;
      return Null{};
    case CastTarget::Decimal:
      if (auto d = value_to_decimal(v)) return *d;
      return Null{};
    case CastTarget::Text: return value_to_text(v);
    case CastTarget::Bool: return is_truthy(v);
    case CastTarget::Date:
      if (auto date = parse_cast_date(value_to_text(v))) return Date{std::move(*date)};
      return Null{};
    case CastTarget::Unchanged: break;
  }
  return v;
}

Value cast_value(const Value& v, std::string_view target) { return cast_value(v, cast_target(target)); }

// Blank text and [] count as empty; 0, false and {} do not.
bool is_empty_value(const Value& v) {
  switch (value_kind(v)) {
    case ValueKind::Null: return true;
    case ValueKind::String: return trim_ws(std::get<std::string>(v)).empty();
    case ValueKind::Json: {
      const Json& j = std::get<Json>(v);
      return j.is_array() && j.empty();
    }
    default: return false;
  }
}

// Follows the path from `root` and returns a pointer into it, or nullptr when a step is missing.
// "items.0.name" takes a key, an index and a key. Empty pieces are skipped, so "a..b" equals "a.b"
// and an empty path gives the root.
const Json* json_dotted_get(const Json& root, std::string_view path) {
  const Json* current = &root;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) dot = path.size();
    std::string_view piece = path.substr(start, dot - start);
    start = dot + 1;
    if (piece.empty()) {
      if (dot == path.size()) break;
      continue;
    }
    std::string_view digits = piece.starts_with('+') ? piece.substr(1) : piece;
    std::uint64_t index = 0;
    bool is_index = !digits.empty();
    for (char c : digits) is_index = is_index && is_ascii_digit(c);
    // A piece of digits is an index and needs an array. One too long for 64 bits fails this
    // conversion and is looked up as an object key.
    if (is_index) {
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      is_index = ec == std::errc() && ptr == digits.data() + digits.size();
    }
    if (is_index) {
      if (!current->is_array() || index >= current->size()) return nullptr;
      current = &(*current)[static_cast<std::size_t>(index)];
    } else {
      if (!current->is_object()) return nullptr;
      auto it = current->find(std::string(piece));
      if (it == current->end()) return nullptr;
      current = &*it;
    }
    if (dot == path.size()) break;
  }
  return current;
}

// {"a": 1} gives a row with field "a", and {} a row without fields. Other JSON, arrays included,
// goes whole into the single field "value".
Row json_to_row(const Json& value) {
  Row row = row_new();
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) row_set(row, it.key(), json_to_value(*it));
  } else {
    row_set(row, "value", json_to_value(value));
  }
  return row;
}

}  // namespace kx
