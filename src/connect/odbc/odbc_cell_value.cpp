/*
 * Turns the text of a fetched cell into a typed value, with the column's type deciding which
 * parser is tried. odbc_cell_value is the entry for any column: it decodes binary kinds itself and
 * passes the others to odbc_text_to_value. Parsing works on the trimmed text, while a cell that
 * cannot be parsed comes back as the untrimmed original, so no cell is lost or turned into an
 * error.
 */
#include "connect/odbc/odbc_cell_value.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "connect/sql/bytes_text_value.hpp"
#include "connect/odbc/odbc_connection_string.hpp"
#include "connect/sql/sql_datetime_text.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/values/decimal.hpp"

namespace kx {
namespace {

// Succeeds only when the entire text is one 64-bit integer. from_chars takes no leading plus, so
// one is removed first: "+42" gives 42, while "++42", "42.0", an empty text and a number out of
// range give none.
std::optional<std::int64_t> whole_number(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  if (t.front() == '-' && t.size() == 1) return std::nullopt;
  return v;
}

// A text with one "," and no "." made only of number characters: the comma is a point.
std::string decimal_comma(std::string_view t) {
  // A character outside digits, signs, e and the comma returns the text unchanged, so "1.234,5" is
  // not touched, nor is a text with two commas. "12,50" becomes "12.50", and "1,234" becomes
  // "1.234": a lone comma is not taken as a thousands separator.
  std::size_t commas = 0;
  for (char c : t) {
    if (c == ',') ++commas;
    else if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E')) return std::string(t);
  }
  std::string out(t);
  if (commas == 1) out[out.find(',')] = '.';
  return out;
}

// Like whole_number, but with fractions and exponents. from_chars reads a point as the decimal
// mark whatever the process's locale is.
std::optional<double> float_number(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() == '+' || (t.front() == '-' && t.size() > 1 && t[1] == '+')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

Value date_value(std::string_view t, std::string_view delivered) {
  std::string_view part = t;
  // Some cells carry a time after the date, so a longer text is cut to its first ten bytes. The
  // cut is left out when the eleventh byte continues a UTF-8 character, as it would split that
  // character; the full text is then tried.
  if (t.size() == 10 || (t.size() > 10 && (static_cast<unsigned char>(t[10]) & 0xC0) != 0x80)) part = t.substr(0, 10);
  if (auto d = parse_sql_date(part)) return Date{sql_date_text(*d)};
  return std::string(delivered);
}

Value timestamp_value(std::string_view t, std::string_view delivered) {
  if (auto dt = parse_sql_datetime(t)) return DateTime{sql_datetime_text(*dt)};
  // A date without a time still gives a DateTime, so both forms in a timestamp column get the same
  // type.
  if (auto d = parse_sql_date(t)) return DateTime{sql_datetime_text(*d)};
  return std::string(delivered);
}

// Only the listed spellings count; "2" or "tRUE" stays text.
Value bit_value(std::string_view t, std::string_view delivered) {
  if (t == "0" || t == "F" || t == "N" || t == "f" || t == "n" || t == "false" || t == "FALSE" || t == "False")
    return false;
  if (t == "1" || t == "T" || t == "Y" || t == "t" || t == "y" || t == "true" || t == "TRUE" || t == "True")
    return true;
  return std::string(delivered);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Value odbc_text_to_value(const OdbcDataType& type, std::string_view text) {
  const std::string_view t = trim(text);
  switch (type.kind) {
    case OdbcKind::numeric:
    case OdbcKind::decimal: {
      std::string n = decimal_comma(t);
      // Eighteen digits fit in a 64-bit integer, whose largest value has nineteen. Wider columns,
      // columns with a scale and texts that are not whole go on to decimal_parse, which keeps them
      // exact.
      if (type.scale == 0 && type.precision <= 18)
        if (auto i = whole_number(n)) return *i;
      if (auto d = decimal_parse(n)) return *d;
      return std::string(text);
    }
    case OdbcKind::integer:
    case OdbcKind::smallint:
    case OdbcKind::bigint:
    case OdbcKind::tinyint:
      if (auto i = whole_number(t)) return *i;
      return std::string(text);
    case OdbcKind::float_:
    case OdbcKind::real:
    case OdbcKind::double_:
      if (auto f = float_number(decimal_comma(t))) return *f;
      return std::string(text);
    case OdbcKind::date: return date_value(t, text);
    case OdbcKind::timestamp: return timestamp_value(t, text);
    case OdbcKind::bit: return bit_value(t, text);
    default: return std::string(text);
  }
}

Value odbc_cell_value(const OdbcDataType& type, std::string_view text) {
  if (!odbc_is_binary(type.kind)) return odbc_text_to_value(type, text);
  std::string_view t = trim(text);
  if (t.starts_with("0x") || t.starts_with("\\x")) t.remove_prefix(2);
  // Two digits make one byte, so an odd count cannot be hexadecimal bytes. An empty cell passes
  // and gives no bytes.
  if (t.size() % 2 != 0) return std::string(text);
  std::string bytes;
  bytes.reserve(t.size() / 2);
  // "4B" gives 4 * 16 + 11 = 75. One character that is no hexadecimal digit drops the bytes
  // gathered so far and returns the original text with its prefix.
  for (std::size_t i = 0; i < t.size(); i += 2) {
    int hi = hex_digit(t[i]), lo = hex_digit(t[i + 1]);
    if (hi < 0 || lo < 0) return std::string(text);
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return bytes_to_text_value(bytes);
}

std::string odbc_fetch_error_message(std::string_view error_text) {
  std::string lower(error_text);
  // Lower-casing lets one search for "truncat" find "Truncated" as well as "truncation"; the
  // message itself keeps the driver's spelling.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("truncat") != std::string::npos)
    return fmt::format(
        "ODBC: a value is longer than the read buffer ({} characters for columns of undeclared size, e.g. "
        "CLOB/TEXT): {}",
        65536, error_text);
  return odbc_fetch_message(error_text);
}

}  // namespace kx
