/*
 * Turns reading failures, and the values that caused them, into message text. JsonSource::fail
 * records the message in the source's error_ and lets the derived source add a position through
 * locate; ReadError::text joins the two when the error is shown. The describe functions word the
 * value found, and msg_invalid_type and msg_invalid_value set that wording beside what was
 * expected. describe_number and describe_json both end in the same scalar descriptions, so a
 * number reads alike whether it came as a JsonNumber or a Json.
 */
#include "engine/json/json_source.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/core.h>

namespace kx {

std::string ReadError::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

bool JsonSource::fail(std::string message) {
  error_.message = std::move(message);
  error_.line = 0;
  error_.column = 0;
  locate(error_);
  return false;
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }

std::string describe_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }

// Takes the shortest round-trip digits from to_chars in scientific form, then places the decimal
// point itself. Plain notation is used while kk is within -4..16, an exponent outside it. Infinity
// and NaN leave early because the code below relies on finding an 'e'.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // sci is "d[.ddd]e[+-]xx": split into the digits and the decimal exponent.
  std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  // atoi accepts the sign and the leading zero of the exponent: "+16" gives 16, "-07" gives -7.
  int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  const int kk = exp + 1;  // position of the decimal point from the first digit
  const int k = kk - n;    // exponent of the last digit
  // A whole number: 1500.0 is "1.5e+03", so digits "15", kk 4, k 2, giving "1500.0". The ".0"
  // keeps it apart from an integer.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and kk 2.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Below one: 0.00125 has digits "125" and kk -2, so two zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // 1e16 has kk 17 and comes out as "1e16"; 1.25e-7 has kk -6 and comes out as "1.25e-7".
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string describe_float(double value) { return fmt::format("floating point `{}`", float_text(value)); }

namespace {

void append_hex_escape(std::string& out, unsigned cp) { out += fmt::format("\\u{{{:x}}}", cp); }

}  // namespace

// Quotes the string and escapes what would break or blur a one-line message. Other bytes,
// including the rest of UTF-8, are copied unchanged.
std::string describe_string(std::string_view value) {
  std::string out = "string \"";
  out.reserve(value.size() + 10);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_hex_escape(out, c);
    } else if (c == 0xc2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(value[i + 1]) <= 0x9f) {
      // C1 control characters, U+0080..U+009F.
      append_hex_escape(out, static_cast<unsigned char>(value[i + 1]));
      // The escape stood for both bytes, so the second is passed over. After the lead byte 0xc2
      // the code point equals the second byte: c2 85 is U+0085.
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned: return describe_unsigned(n.u);
    case JsonNumber::Kind::Negative: return describe_signed(n.i);
    case JsonNumber::Kind::Float: break;
  }
  return describe_float(n.f);
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return describe_bool(value.get<bool>());
    case Json::value_t::number_unsigned: return describe_unsigned(value.get<std::uint64_t>());
    case Json::value_t::number_integer: return describe_signed(value.get<std::int64_t>());
    case Json::value_t::number_float: return describe_float(value.get<double>());
    case Json::value_t::string: return describe_string(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "null";
  }
}

std::string msg_invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string msg_invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string msg_invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string msg_missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string msg_duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string msg_unknown_variant(std::string_view name, std::span<const std::string_view> spellings) {
  if (spellings.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  std::string expected;
  if (spellings.size() == 1) {
    expected = fmt::format("`{}`", spellings[0]);
  } else if (spellings.size() == 2) {
    expected = fmt::format("`{}` or `{}`", spellings[0], spellings[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < spellings.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", spellings[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

}  // namespace kx
