/*
 * Turns a Json tree into text by appending to one string that the caller or a dump function owns.
 * Writer carries that string and the layout choice through a recursive walk: write picks a branch
 * by value type, and arrays and objects call it again one depth further down. Strings and floats
 * go through the same free functions that outside callers use, so both routes give the same text.
 * Commas are written ahead of an element, so a container only has to remember whether it is on its
 * first one.
 */
#include "engine/json/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/text/utf8.hpp"

namespace kx {
namespace {

// Plain notation while the decimal point falls within these positions (the
// number of digits before it), else an exponent.
constexpr int kMinPointPos = -3;
// 1e14 has 15 digits before the point and is written 100000000000000.0; 1e15 has 16 and becomes
// 1e+15.
constexpr int kMaxPointPos = 15;

// std::to_chars adds neither a plus sign nor a leading zero, so both are put in by hand: 21
// becomes +21 and -7 becomes -07.
void append_exponent(std::string& out, int e) {
  out.push_back(e < 0 ? '-' : '+');
  if (e < 0) e = -e;
  if (e < 10) out.push_back('0');
  char buf[8];
  const auto res = std::to_chars(buf, buf + sizeof buf, e);
  out.append(buf, res.ptr);
}

template <class Int>
void append_integer(std::string& out, Int v) {
  // A 64-bit integer needs at most 20 characters, sign included, so the conversion has room and
  // its error code is not looked at.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

struct Writer {
  std::string& out;
  std::string_view indent;  // empty: compact
  // Decides the layout on its own: with this set and an empty indent, lines still break but are
  // not indented.
  bool pretty = false;

  void newline(int depth) {
    out.push_back('\n');
    for (int i = 0; i < depth; ++i) out.append(indent);
  }

  void write(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        out.append("null");
        return;
      case Json::value_t::boolean:
        out.append(v.get<bool>() ? "true" : "false");
        return;
      case Json::value_t::number_integer:
        append_integer(out, v.get<std::int64_t>());
        return;
      case Json::value_t::number_unsigned:
        append_integer(out, v.get<std::uint64_t>());
        return;
      case Json::value_t::number_float:
        json_append_double(out, v.get<double>());
        return;
      case Json::value_t::string:
        json_append_string(out, v.get_ref<const std::string&>());
        return;
      case Json::value_t::binary:
        write_binary(v.get_binary());
        return;
      case Json::value_t::array:
        write_array(v, depth);
        return;
      case Json::value_t::object:
        write_object(v, depth);
        return;
    }
  }

  void write_array(const Json& v, int depth) {
    // Without this early return the pretty form would break the line between the two brackets.
    if (v.empty()) {
      out.append("[]");
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const Json& item : v) {
      if (!first) out.push_back(',');
      first = false;
      if (pretty) newline(depth + 1);
      write(item, depth + 1);
    }
    if (pretty) newline(depth);
    out.push_back(']');
  }

  void write_object(const Json& v, int depth) {
    if (v.empty()) {
      out.append("{}");
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : v.items()) {
      if (!first) out.push_back(',');
      first = false;
      if (pretty) newline(depth + 1);
      json_append_string(out, key);
      out.append(pretty ? ": " : ":");
      write(item, depth + 1);
    }
    if (pretty) newline(depth);
    out.push_back('}');
  }

  // JSON has no binary type, so the bytes become an object of decimal numbers, kept compact even
  // in the pretty form: bytes 1 and 255 without a subtype give {"bytes":[1,255],"subtype":null}.
  void write_binary(const Json::binary_t& bytes) {
    out.append("{\"bytes\":[");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) out.push_back(',');
      append_integer(out, static_cast<unsigned>(bytes[i]));
    }
    out.append("],\"subtype\":");
    if (bytes.has_subtype()) {
      append_integer(out, bytes.subtype());
    } else {
      out.append("null");
    }
    out.push_back('}');
  }
};

}  // namespace

void json_append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The sign is taken off first, so the digit handling below sees positive values only; signbit
  // also catches negative zero, which comes out as -0.0.
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0.0) {
    out.append("0.0");
    return;
  }
  // Shortest round-trip digits, read back from the scientific form "d.ddde+XX".
  char sci[32];
  const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));
  const std::size_t e_pos = text.find('e');
  std::string digits;
  digits.push_back(text[0]);
  // A single digit has no point ("1e+21", 'e' at index 1); otherwise the fraction starts at index
  // 2, after the point.
  if (e_pos > 1) digits.append(text.substr(2, e_pos - 2));
  int exp10 = 0;
  const char* exp_begin = text.data() + e_pos + 1;
  // std::from_chars accepts a minus sign but not a plus.
  if (*exp_begin == '+') ++exp_begin;
  std::from_chars(exp_begin, text.data() + text.size(), exp10);

  const int k = static_cast<int>(digits.size());
  // Selects the layout: 100 has digits "1" and point 3, so two zeros and ".0" follow; 2.5 has "25"
  // and point 1, so the digits are split; 0.0001 has "1" and point -3, so three zeros go in front.
  const int point = exp10 + 1;  // digits before the decimal point
  if (k <= point && point <= kMaxPointPos) {
    out.append(digits);
    out.append(static_cast<std::size_t>(point - k), '0');
    out.append(".0");
  } else if (0 < point && point <= kMaxPointPos) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (kMinPointPos <= point && point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    append_exponent(out, exp10);
  }
}

void json_append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const Utf8Char ch = utf8_next(text, pos);
      if (ch.valid) {
        out.append(text.substr(pos, ch.length));
      } else {
        utf8_append(out, kReplacementChar);
      }
      // Advances over the whole sequence, valid or not; the loop ends only because this length is
      // at least 1.
      pos += ch.length;
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0F]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++pos;
  }
  out.push_back('"');
}

void json_append(std::string& out, const Json& value) {
  Writer{out, {}, false}.write(value, 0);
}

std::string json_dump(const Json& value) {
  std::string out;
  json_append(out, value);
  return out;
}

std::string json_dump_pretty(const Json& value, std::string_view indent) {
  std::string out;
  Writer{out, indent, true}.write(value, 0);
  return out;
}

}  // namespace kx
