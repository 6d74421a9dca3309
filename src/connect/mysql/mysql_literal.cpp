/*
 * Appends one engine value to a caller's SQL text. mysql_append_literal chooses the form by the
 * value's kind; text, dates and date-times go through append_quoted, which needs the connection to
 * escape them. A Json value is first turned into a binding by bind_json_value and then written by
 * the kind of that binding. When the result is false, the text is left as it was.
 */
#include "connect/mysql/mysql_literal.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "connect/sql/bind_value.hpp"

namespace kx {
namespace {

// Grows the buffer to the worst case first: two bytes for each input byte, two quotes and the zero
// that the escape call writes, 2n + 3. The three bytes a'b reserve 9, escape to 4, and leave 6
// once the tail is cut off.
void append_quoted(std::string& out, MYSQL* conn, std::string_view text) {
  const std::size_t at = out.size();
  out.resize(at + 2 * text.size() + 3);
  out[at] = '\'';
  const unsigned long n = mysql_real_escape_string(conn, out.data() + at + 1, text.data(), text.size());
  out[at + 1 + n] = '\'';
  out.resize(at + n + 2);
}

}  // namespace

bool mysql_append_literal(std::string& out, MYSQL* conn, const Value& value) {
  switch (value_kind(value)) {
    case ValueKind::Null: out += "NULL"; return true;
    case ValueKind::Bool: out += std::get<bool>(value) ? '1' : '0'; return true;
    case ValueKind::Int: {
      char digits[24];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, std::get<std::int64_t>(value)).ptr);
      return true;
    }
    case ValueKind::Float:
      // Infinities and NaN pass this test and become NULL.
      if (std::isfinite(std::get<double>(value))) return false;
      out += "NULL";  // its JSON form is null
      return true;
    case ValueKind::Decimal: {
      char digits[kDecimalTextMax];
      out.append(digits, decimal_to_chars(std::get<Decimal>(value), digits));
      return true;
    }
    case ValueKind::String: append_quoted(out, conn, std::get<std::string>(value)); return true;
    case ValueKind::Date: append_quoted(out, conn, std::get<Date>(value).text); return true;
    case ValueKind::DateTime: append_quoted(out, conn, std::get<DateTime>(value).text); return true;
    case ValueKind::Json: {
      const BindValue bound = bind_json_value(std::get<Json>(value), "mysql");
      switch (bound.kind) {
        case BindKind::null: out += "NULL"; return true;
        case BindKind::boolean: out += bound.b ? '1' : '0'; return true;
        case BindKind::integer: out += std::to_string(bound.i); return true;
        case BindKind::decimal: out += bound.text; return true;
        case BindKind::text: append_quoted(out, conn, bound.text); return true;
        default: return false;
      }
    }
  }
  return false;
}

}  // namespace kx
