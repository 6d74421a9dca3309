/*
 * Decides which type a mapped value should end up with and gets it there by way of text.
 * convert_mapped_value is the centre: it resolves the target type, returns values that already
 * fit, and otherwise renders the value as text, applies the text transform and parses the result.
 * The parse helpers report unreadable text as nullopt, which becomes failed_type at the end rather
 * than an error that stops the row. mapping_keeps_values answers ahead of time whether that whole
 * path can be skipped.
 */
#include "engine/plan/field_typing.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "engine/json/json_reader.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

namespace {

constexpr std::array<std::string_view, 9> kTypeNames = {"string", "integer", "decimal", "number", "float",
                                                        "boolean", "date",   "datetime", "object"};

bool is_type_name(std::string_view type) {
  for (auto t : kTypeNames) {
    if (t == type) return true;
  }
  return false;
}

std::string unicode_upper(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the host's language settings; under Turkish
  // rules, for example, "i" would not become "I".
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string unicode_lower(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Accepts an optional sign followed by ASCII digits and nothing else, so "12.0", "1e3" and "+-5"
// give none, as does a number outside the int64 range.
std::optional<std::int64_t> parse_int(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The magnitude is read unsigned because the lowest int64 has no positive counterpart:
  // "-9223372036854775808" has magnitude 2^63, one above INT64_MAX, and is valid only with the
  // minus sign.
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // Unsigned negation wraps without undefined behaviour; 0 - 2^63 is 2^63 again, which the cast
    // turns into INT64_MIN.
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// `lower` must already be in lower case, since only `a` is folded.
bool equals_ascii_nocase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Optional sign, digits with an optional fraction, an optional exponent, or the
// words inf, infinity and nan in any case; beyond the range gives infinity.
std::optional<double> parse_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    // std::from_chars does not accept a leading plus, so the sign is taken off here and applied to
    // the result at the end.
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  const char first = body.front();
  // Letting just a digit or a point through to from_chars rejects a second sign, as in "--5", and
  // keeps its own spellings such as "nan(1)" out.
  if (first != '.' && (first < '0' || first > '9')) {
    if (equals_ascii_nocase(body, "inf") || equals_ascii_nocase(body, "infinity"))
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ascii_nocase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // The whole text must be consumed: "12abc" and "1e" stop early and give none. The test also
  // holds for out-of-range numbers, where from_chars still moves ptr past the matched text.
  if (ptr != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves value unmodified when out of range, so strtod supplies the limit: "1e400"
    // becomes infinity, "1e-400" becomes zero. The copy provides the terminating null that strtod
    // needs and a string_view does not promise.
    const std::string copy(body);
    errno = 0;
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<Decimal> parse_decimal(std::string_view text) {
  // Plain notation is tried first; the scientific reader is consulted only for text that contains
  // an exponent letter.
  if (auto d = decimal_parse_plain(text)) return d;
  if (text.find_first_of("eE") != std::string_view::npos) return decimal_parse_scientific(text);
  return std::nullopt;
}

std::optional<bool> parse_bool_word(std::string_view text) {
  // Lowering first makes the word lists case-insensitive, so "YES" and "Yes" both match "yes".
  // Surrounding white space is not removed here; parse_typed_value has already trimmed it.
  const std::string word = unicode_lower(text);
  for (std::string_view w : {"true", "t", "yes", "y", "1", "si", "s\xC3\xAC"}) {
    if (word == w) return true;
  }
  for (std::string_view w : {"false", "f", "no", "n", "0"}) {
    if (word == w) return false;
  }
  return std::nullopt;
}

}  // namespace

// A conversion transform overrides the declared type: type "string" with "to_int" gives "integer".
// Both "to_float" and "to_decimal" lead to "decimal". Text transforms and unknown names leave the
// declared type in force.
std::string transform_output_type(std::string_view type, std::string_view transform) {
  if (transform == "to_int" || transform == "to_integer") return "integer";
  if (transform == "to_float" || transform == "to_decimal") return "decimal";
  if (transform == "to_bool" || transform == "to_boolean") return "boolean";
  if (transform == "to_date") return "date";
  if (transform == "to_string") return "string";
  return std::string(type);
}

bool value_has_type(const Value& value, std::string_view type) {
  // Null fits every type, so a missing value is never counted as a conversion failure.
  if (is_null(value) || type.empty() || type == "any") return true;
  const ValueKind kind = value_kind(value);
  if (type == "string") return kind == ValueKind::String;
  if (type == "integer") return kind == ValueKind::Int;
  if (type == "decimal") return kind == ValueKind::Decimal;
  if (type == "number") return kind == ValueKind::Int || kind == ValueKind::Float || kind == ValueKind::Decimal;
  if (type == "boolean") return kind == ValueKind::Bool;
  if (type == "date") return kind == ValueKind::Date;
  if (type == "datetime") return kind == ValueKind::DateTime;
  if (type == "object") return kind == ValueKind::Json;
  return false;
}

bool is_text_transform(std::string_view transform) {
  return transform == "trim" || transform == "uppercase" || transform == "lowercase" || transform == "nullify_empty";
}

std::optional<std::string> mapping_text_transform(std::string_view text, std::string_view transform) {
  if (transform == "trim") return std::string(trim_unicode_white_space(text));
  if (transform == "uppercase") return unicode_upper(text);
  if (transform == "lowercase") return unicode_lower(text);
  // Blankness is judged on the trimmed text, but text that is not blank goes on untrimmed: " a "
  // stays " a ".
  if (transform == "nullify_empty" && trim_unicode_white_space(text).empty()) return std::nullopt;
  return std::string(text);
}

std::optional<Value> parse_typed_value(std::string_view text, std::string_view type) {
  const std::string_view t = trim_unicode_white_space(text);
  // Applies to every type, "string" included, so a text of spaces alone becomes Null and not an
  // empty string.
  if (t.empty()) return Value{Null{}};
  if (type == "integer") {
    if (auto i = parse_int(t)) return Value{*i};
    return std::nullopt;
  }
  if (type == "number") {
    // Integers are tried first to keep them exact: "5" gives an Int and "5.0" a Float. An integer
    // too large for int64, such as "9223372036854775808", falls through to Float.
    if (auto i = parse_int(t)) return Value{*i};
    if (auto f = parse_float(t)) return Value{*f};
    return std::nullopt;
  }
  if (type == "float") {
    if (auto f = parse_float(t)) return Value{*f};
    return std::nullopt;
  }
  if (type == "decimal") {
    if (auto d = parse_decimal(t)) return Value{*d};
    return std::nullopt;
  }
  if (type == "boolean") {
    if (auto b = parse_bool_word(t)) return Value{*b};
    return std::nullopt;
  }
  if (type == "object") {
    auto parsed = parse_json(t);
    // Text that is not valid JSON is kept as a string, so "object" never reports a failure.
    if (!parsed) return Value{std::string(t)};
    return Value{std::move(*parsed)};
  }
  // Every remaining type name, "date" and "datetime" among them, yields the trimmed text as a
  // string.
  return Value{std::string(t)};
}

MappedValue convert_mapped_value(Value value, std::string_view type, std::string_view transform) {
  if (is_null(value)) return {std::move(value), std::nullopt};
  const std::string target = transform_output_type(type, transform);
  const bool typed = is_type_name(target);
  // An unrecognised target plays two roles: as "any" it lets every value pass the check below, and
  // as "string" it sets the result once a text transform forces the text path. An Int under an
  // open type with "trim" therefore comes out as a String.
  const std::string_view conversion = typed ? std::string_view(target) : std::string_view("string");
  const std::string_view check = typed ? std::string_view(target) : std::string_view("any");
  const bool text_transform = is_text_transform(transform);
  // A text transform must run even when the type already fits, or "uppercase" on a string field
  // would do nothing.
  if (!text_transform && value_has_type(value, check)) return {std::move(value), std::nullopt};

  auto t = mapping_text_transform(value_to_text(value), transform);
  if (!t) return {Value{Null{}}, std::nullopt};
  if (auto r = parse_typed_value(*t, conversion)) return {std::move(*r), std::nullopt};
  // After a failed parse the transformed text is kept: "abc" with "uppercase" and type "integer"
  // gives "ABC" plus failed type "integer". Without a text transform the original value is
  // returned, its kind unchanged.
  if (text_transform) return {Value{std::move(*t)}, std::string(conversion)};
  return {std::move(value), std::string(conversion)};
}

// Must stay in step with the early returns of convert_mapped_value. map_row_into skips the
// conversion when this is true, so a wrong true would let unconverted values through.
bool mapping_keeps_values(std::string_view type, std::string_view transform) {
  return !is_type_name(transform_output_type(type, transform)) && !is_text_transform(transform);
}

}  // namespace kx
