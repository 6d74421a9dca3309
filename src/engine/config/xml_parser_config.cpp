/*
 * Reads the xml_parser node's configuration and converts extracted text by a named transform. The
 * json_record overloads describe a config holding flows, which hold fields, and the transform name
 * of a field is a plain string that reading does not check. xml_parser_transform maps that name to
 * a conversion; the numeric helpers answer unreadable text with Null instead of an error, so a
 * caller sees a missing value, not a failure.
 */
#include "engine/config/xml_parser_config.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "engine/json/record_reader.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/text/case_mapping.hpp"

namespace kx {

namespace {

// A whole number with an optional sign; an empty text is 0. Any other character
// (a decimal point, a thousands separator) makes the text unreadable rather than
// silently shifting the digits.
Value to_integer(std::string_view text) {
  text = trim_unicode_white_space(text);
  if (text.empty()) return Null{};
  std::string_view digits = text;
  // The sign is taken off by hand because std::from_chars accepts no leading plus, and no minus
  // for an unsigned type. A second sign therefore fails: "+-5" gives Null.
  bool negative = false;
  if (digits.front() == '-' || digits.front() == '+') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A sign with no digits after it is not a number.
  if (digits.empty()) return Null{};
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // from_chars stops quietly at the first character it cannot use, so the end pointer must be
  // checked as well: "12.5" yields 12 but stops at the point, and gives Null. Numbers too large
  // for 64 unsigned bits fail through ec.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return Null{};
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  // The negative range reaches one further than the positive one. The magnitude
  // 9223372036854775808 is returned as INT64_MIN directly, since it has no positive int64
  // counterpart that could be negated.
  if (negative) {
    if (magnitude > kMax + 1) return Null{};
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return Null{};
  return static_cast<std::int64_t>(magnitude);
}

Value to_decimal(std::string_view text) {
  std::string number(trim_unicode_white_space(text));
  // A comma counts as a decimal point, so "3,5" gives 3.5. A text with both marks, such as
  // "1.234,5", becomes "1.234.5" and is refused below because parsing stops at the second point.
  for (char& c : number) {
    if (c == ',') c = '.';
  }
  if (number.empty()) return Null{};
  double value = 0;
  const char* first = number.data();
  // from_chars takes no leading plus. Reading the first character relies on the empty check above.
  if (*first == '+') ++first;
  auto [end, ec] = std::from_chars(first, number.data() + number.size(), value);
  // from_chars also reads words such as "inf" and "nan", so the isfinite test is needed to keep
  // those out.
  if (ec != std::errc{} || end != number.data() + number.size() || !std::isfinite(value)) return Null{};
  return value;
}

bool to_boolean(std::string_view text) {
  std::string lower = text_to_lower(text);
  // Texts outside this list, the empty one included, are false; this helper has no Null answer.
  return lower == "1" || lower == "si" || lower == "on" || lower == "yes" || lower == "s\u00ec" ||
         lower == "true";
}

}  // namespace

const RecordDecl& json_record(Tag<XmlParserField>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&XmlParserField::name>("name"),
      defaulted<&XmlParserField::xpath>("xpath"),
      defaulted<&XmlParserField::type>("type"),
      defaulted<&XmlParserField::transform>("transform"),
      defaulted<&XmlParserField::onMissing>("onMissing"),
      defaulted<&XmlParserField::defaultValue>("defaultValue"),
  };
  static constexpr RecordDecl decl{"XmlParserField", fields};
  return decl;
}

const RecordDecl& json_record(Tag<XmlParserFlow>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&XmlParserFlow::id>("id"),
      defaulted<&XmlParserFlow::label>("label"),
      defaulted<&XmlParserFlow::xpath>("xpath"),
      defaulted<&XmlParserFlow::isRepeating>("isRepeating"),
      defaulted<&XmlParserFlow::fields>("fields"),
  };
  static constexpr RecordDecl decl{"XmlParserFlow", fields};
  return decl;
}

const RecordDecl& json_record(Tag<XmlParserConfig>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&XmlParserConfig::sourceField>("sourceField"),
      defaulted<&XmlParserConfig::hasReject>("hasReject"),
      defaulted<&XmlParserConfig::flows>("flows"),
      defaulted<&XmlParserConfig::ignoreNamespaces>("ignoreNamespaces"),
      defaulted<&XmlParserConfig::trimText>("trimText"),
      defaulted<&XmlParserConfig::applyTypes>("applyTypes"),
  };
  static constexpr RecordDecl decl{"XmlParserConfig", fields};
  return decl;
}

std::expected<XmlParserField, std::string> read_xml_parser_field(Json value) {
  return read_json_value<XmlParserField>(value);
}
std::expected<XmlParserFlow, std::string> read_xml_parser_flow(Json value) {
  return read_json_value<XmlParserFlow>(value);
}
std::expected<XmlParserConfig, std::string> read_xml_parser_config(Json value) {
  return read_json_value<XmlParserConfig>(value);
}

Value xml_parser_transform(const std::string& text, const std::string& transform) {
  // The trimmed view points into the caller's text, so an owning string is made for the result.
  if (transform == "trim") return std::string(trim_unicode_white_space(text));
  if (transform == "uppercase") return text_to_upper(text);
  if (transform == "lowercase") return text_to_lower(text);
  if (transform == "to_integer") return to_integer(text);
  if (transform == "to_decimal") return to_decimal(text);
  if (transform == "to_boolean") return to_boolean(text);
  if (transform == "to_date") return Date{text};
  if (transform == "nullify_empty") {
    // Trimming only decides whether the text is blank; otherwise the original is returned, so " a
    // " keeps its spaces while "  " gives Null.
    if (trim_unicode_white_space(text).empty()) return Null{};
    return text;
  }
  // "none" and "to_string" have no branch of their own and arrive here together with unknown
  // names.
  return text;
}

}  // namespace kx
