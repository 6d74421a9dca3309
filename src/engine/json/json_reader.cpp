/*
 * Reads JSON from a text held in memory, one value or container step at a time, with pos_ as the
 * single cursor. Callers open a container, ask for the next element or key until there is no more,
 * read each value in between and then close it; parse_value runs the same steps recursively to
 * build a whole tree. frames_ and depth_ follow the open containers, and pending_colon_ records
 * that a key has been read but its colon and value have not. Operations answer false on failure
 * and leave the message and position in error_.
 */
#include "engine/json/json_reader.hpp"
#include "engine/text/ascii_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>

namespace kx {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the code point in the shortest form that holds it: U+20AC lies below 0x10000 and becomes
// the three bytes E2 82 AC. Surrogates are not refused here; parse_escape pairs them or fails
// before calling.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// Well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len = 0;
    // The allowed range of the second byte, narrowed below for four lead bytes. E0 and F0 raise
    // the lower end to shut out overlong forms, ED lowers the upper end to shut out surrogates,
    // and F4 lowers it to stay within U+10FFFF. Leads C0 and C1 could only begin overlong forms
    // and fall to the final refusal.
    unsigned lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its later bytes are looked at.
    if (i + static_cast<std::size_t>(len) > n) return false;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (int k = 2; k < len; ++k) {
      const auto ck = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if (ck < 0x80 || ck > 0xbf) return false;
    }
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// True when a float literal that from_chars found out of range is too large (as
// opposed to too small): the decimal exponent of its first significant digit.
bool literal_overflows(std::string_view lit) {
  std::size_t i = 0;
  if (i < lit.size() && lit[i] == '-') ++i;
  long long first = 0;  // exponent of the first significant digit + 1
  bool found = false;
  long long int_digits = 0;
  while (i < lit.size() && is_ascii_digit(lit[i])) {
    if (found || lit[i] != '0') {
      found = true;
      ++int_digits;
    }
    ++i;
  }
  if (found) first = int_digits;
  if (i < lit.size() && lit[i] == '.') {
    ++i;
    long long zeros = 0;
    while (i < lit.size() && is_ascii_digit(lit[i])) {
      if (!found) {
        if (lit[i] == '0') {
          ++zeros;
        } else {
          found = true;
          // Zeros after the point push the value down: 0.00123 is 0.123 times ten to the power -2,
          // so first is -2.
          first = -zeros;
        }
      }
      ++i;
    }
  }
  long long exp = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) neg = lit[i++] == '-';
    while (i < lit.size() && is_ascii_digit(lit[i])) {
      // Digits stop being added once the exponent has reached a billion, so a very long exponent
      // cannot overflow the sum; by then the answer no longer depends on its exact size.
      if (exp < 1000000000LL) exp = exp * 10 + (lit[i] - '0');
      ++i;
    }
    if (neg) exp = -exp;
  }
  return found && first + exp > 0;
}

}  // namespace

// ---- positions and failures ----

void JsonTextReader::position_of(std::size_t index, std::size_t& line, std::size_t& column) const {
  std::string_view before = text_.substr(0, index);
  const std::size_t nl = before.rfind('\n');
  const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
  line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
  column = index - start;
}

// pos_ is the number of bytes consumed, so the position is that of the last byte consumed, not of
// the next one.
void JsonTextReader::locate(ReadError& e) { position_of(pos_, e.line, e.column); }

bool JsonTextReader::fail_here(std::string message) { return fail(std::move(message)); }

// For a byte that was looked at but not consumed, hence the extra one: in "[1 x]" the x is at pos_
// 3 and is reported in column 4. At the end of the text the index is held to the text's size.
bool JsonTextReader::fail_at_peek(std::string message) {
  error_.message = std::move(message);
  position_of(std::min(pos_ + 1, text_.size()), error_.line, error_.column);
  return false;
}

// Reports a fault in a record as a whole. If only the closing bracket of the innermost open
// container remains, it is stepped over first, so the position falls on that bracket rather than
// before it.
bool JsonTextReader::fail_record(std::string message) {
  char c;
  if (ws_peek(c) && !frames_.empty()) {
    const char closer = frames_.back().object ? '}' : ']';
    if (c == closer) ++pos_;
  }
  return fail(std::move(message));
}

// ---- lexing ----

bool JsonTextReader::ws_peek(char& c) {
  while (pos_ < text_.size()) {
    c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
    ++pos_;
  }
  return false;
}

// The start of every value read. The colon after a key is consumed here and not in next_key, so
// that an entry whose value nobody reads can still be recognised. Calling it again before the
// value is consumed changes nothing, which lets the take_ methods and fail_invalid_type call it in
// turn.
bool JsonTextReader::value_start(char& c) {
  if (pending_colon_) {
    if (!ws_peek(c)) return fail_at_peek("EOF while parsing an object");
    if (c != ':') return fail_at_peek("expected `:`");
    ++pos_;
    pending_colon_ = false;
  }
  if (!ws_peek(c)) return fail_at_peek("EOF while parsing a value");
  return true;
}

// Matches the remainder of null, true or false after the caller has consumed the first letter.
// What follows the word is not looked at: in "nullx" the x is left for the next operation to
// refuse.
bool JsonTextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    if (text_[pos_++] != expected) return fail_here("expected ident");
  }
  return true;
}

bool JsonTextReader::parse_number(JsonNumber& out, bool convert) {
  const std::size_t start = pos_;
  // peek has already read the number at this place; its result is reused and the cursor moved to
  // the literal's end, so the digits are not parsed twice.
  if (start == num_start_) {
    out = num_;
    pos_ = num_end_;
    return true;
  }
  const std::size_t n = text_.size();
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return fail_here("EOF while parsing a value");
  char c = text_[pos_++];
  std::uint64_t sig = 0;
  bool is_float = false;
  if (c == '0') {
    // A leading zero must stand alone: 01 is refused at the 1, while 0, 0.5 and 0e1 go on.
    if (pos_ < n && is_ascii_digit(text_[pos_])) return fail_at_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (pos_ < n && is_ascii_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying whether the next digit still fits in 64 bits.
      // 18446744073709551615 passes; with a final 6 the digits so far exceed (max - 6) / 10, so
      // the literal becomes a double. The remaining digits are still consumed, but sig is no
      // longer meaningful.
      if (!is_float && sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) is_float = true;
      if (!is_float) sig = sig * 10 + d;
      ++pos_;
    }
  } else {
    return fail_here("invalid number");
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n) return fail_at_peek("EOF while parsing a value");
    if (!is_ascii_digit(text_[pos_])) return fail_at_peek("invalid number");
    while (pos_ < n && is_ascii_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return fail_here("EOF while parsing a value");
    if (!is_ascii_digit(text_[pos_++])) return fail_here("invalid number");
    while (pos_ < n && is_ascii_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  // Skipping needs only the grammar checked, so out stays unset and a number outside the double
  // range is no error.
  if (!convert) return true;
  if (!is_float) {
    // Minus zero written as an integer, -0, becomes the unsigned 0; only -0.0 and the like keep
    // the sign, as doubles.
    if (!negative || sig == 0) {
      out.kind = JsonNumber::Kind::Unsigned;
      out.u = sig;
      return true;
    }
    // The magnitude may be one more than the largest int64, because -9223372036854775808 is
    // representable. Subtracting from 0 in unsigned arithmetic avoids overflow for that value. A
    // larger magnitude falls through and is read as a double.
    if (sig <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      out.kind = JsonNumber::Kind::Negative;
      out.i = static_cast<std::int64_t>(0 - sig);
      return true;
    }
  }
  const std::string_view lit = text_.substr(start, pos_ - start);
  double v = 0.0;
  const auto res = std::from_chars(lit.data(), lit.data() + lit.size(), v);
  // from_chars gives the same error for too large and too small, so the literal itself decides:
  // 1e400 is refused, and -1e-400 becomes -0.0.
  if (res.ec == std::errc::result_out_of_range) {
    if (literal_overflows(lit)) return fail_here("number out of range");
    v = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != lit.data() + lit.size()) {
    return fail_here("invalid number");
  }
  out.kind = JsonNumber::Kind::Float;
  out.f = v;
  return true;
}

bool JsonTextReader::parse_hex4(unsigned& out) {
  if (text_.size() - pos_ < 4) {
    // Moves to the end so that the error is reported there and not at the start of the incomplete
    // escape.
    pos_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  out = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
    if (h < 0) ok = false;
    out = out * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
  }
  // All four characters are consumed even when one is no hex digit, so the error position is the
  // end of the group.
  pos_ += 4;
  if (!ok) return fail_here("invalid escape");
  return true;
}

// Called with the backslash already consumed. out may be null, in which case the escape is checked
// in full but nothing is written.
bool JsonTextReader::parse_escape(std::string* out) {
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  const char c = text_[pos_++];
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
  if (c != 'u') {
    if (out) out->push_back(plain);
    return true;
  }
  unsigned n1 = 0;
  if (!parse_hex4(n1)) return false;
  if (n1 >= 0xdc00 && n1 <= 0xdfff) return fail_here("lone leading surrogate in hex escape");
  if (n1 < 0xd800 || n1 > 0xdbff) {
    if (out) append_utf8(*out, n1);
    return true;
  }
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  if (text_[pos_++] != '\\') return fail_here("unexpected end of hex escape");
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  if (text_[pos_++] != 'u') return fail_here("unexpected end of hex escape");
  unsigned n2 = 0;
  if (!parse_hex4(n2)) return false;
  if (n2 < 0xdc00 || n2 > 0xdfff) return fail_here("lone leading surrogate in hex escape");
  // Each half carries ten bits. D83D and DE00 give 0x3D shifted left by ten, joined with 0x200,
  // which is 0xF600; adding 0x10000 makes U+1F600.
  if (out) append_utf8(*out, (((n1 - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000);
  return true;
}

// Copies runs of ordinary bytes at once and stops at a quote, a backslash or a control character.
// Those are all ASCII, so a well-formed multi-byte character is never split between two runs and
// each run can be checked by itself. A null out checks without storing; after a failure out may
// hold the part read so far.
bool JsonTextReader::parse_string(std::string* out) {
  // pos_ is just past the opening quote.
  const std::size_t n = text_.size();
  // Invalid UTF-8 is remembered and reported only at the closing quote, so a bad escape, a control
  // character or the end of the text met earlier is reported instead.
  bool bad_utf8 = false;
  for (;;) {
    const std::size_t run = pos_;
    while (pos_ < n) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    const std::string_view raw = text_.substr(run, pos_ - run);
    if (!bad_utf8) {
      // Plain ASCII runs need no check.
      bool ascii = true;
      for (char ch : raw) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
          ascii = false;
          break;
        }
      }
      if (!ascii && !valid_utf8(raw)) bad_utf8 = true;
    }
    if (out) out->append(raw);
    if (pos_ >= n) return fail_here("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      if (bad_utf8) return fail_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (!parse_escape(out)) return false;
      continue;
    }
    ++pos_;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Counts the nesting that bounds the recursion of parse_value. The limit is tested before the
// bracket is consumed, so the error points at the bracket. Each successful call needs a frame
// pushed by its caller, and the matching end_ method undoes both.
bool JsonTextReader::open_container() {
  if (depth_ >= kJsonMaxDepth) return fail_at_peek("recursion limit exceeded");
  ++depth_;
  ++pos_;
  return true;
}

// ---- the JsonSource operations ----

bool JsonTextReader::finish() {
  char c;
  if (ws_peek(c)) return fail_at_peek("trailing characters");
  return true;
}

// Tells the type from the first byte and leaves the value unread, though whitespace and a pending
// colon are consumed. A word such as null is judged by its first letter only; its spelling is
// checked when it is taken.
bool JsonTextReader::peek(JsonType& type) {
  char c;
  if (!value_start(c)) return false;
  switch (c) {
    case 'n': type = JsonType::Null; return true;
    case 't':
    case 'f': type = JsonType::Bool; return true;
    case '"': type = JsonType::String; return true;
    case '[': type = JsonType::Array; return true;
    case '{': type = JsonType::Object; return true;
    default: break;
  }
  if (c == '-' || is_ascii_digit(c)) {
    // The exact number type needs the whole literal; read it and step back.
    const std::size_t start = pos_;
    JsonNumber num;
    if (!parse_number(num)) return false;
    // Remembers where the number begins and ends along with its value, then steps back, so that
    // the take that follows finds it at the same pos_.
    num_start_ = start;
    num_end_ = pos_;
    num_ = num;
    pos_ = start;
    type = num.kind == JsonNumber::Kind::Unsigned   ? JsonType::Unsigned
           : num.kind == JsonNumber::Kind::Negative ? JsonType::Negative
                                                    : JsonType::Float;
    return true;
  }
  return fail_at_peek("expected value");
}

bool JsonTextReader::take_null() {
  char c;
  if (!value_start(c)) return false;
  if (c != 'n') return fail_invalid_type("unit");
  ++pos_;
  return parse_ident("ull");
}

bool JsonTextReader::take_bool(bool& out) {
  char c;
  if (!value_start(c)) return false;
  if (c == 't') {
    ++pos_;
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    ++pos_;
    out = false;
    return parse_ident("alse");
  }
  return fail_invalid_type("a boolean");
}

bool JsonTextReader::take_number(JsonNumber& out) {
  char c;
  if (!value_start(c)) return false;
  if (c != '-' && !is_ascii_digit(c)) return fail_invalid_type("a number");
  return parse_number(out);
}

bool JsonTextReader::take_string(std::string& out) {
  char c;
  if (!value_start(c)) return false;
  if (c != '"') return fail_invalid_type("a string");
  ++pos_;
  out.clear();
  return parse_string(&out);
}

// keep_repeated decides what a repeated key does, here and in all nested objects. When false,
// {"a":1,"b":2,"a":3} gives a as 3, then b as 2: the first position with the last value. When
// true, all three entries stay. out is given a container's content only as far as reading
// succeeds, so it is not to be used after a false answer.
bool JsonTextReader::parse_value(Json& out, bool keep_repeated) {
  char c;
  if (!value_start(c)) return false;
  switch (c) {
    case 'n':
      ++pos_;
      out = nullptr;
      return parse_ident("ull");
    case 't':
    case 'f': {
      bool b = false;
      if (!take_bool(b)) return false;
      out = b;
      return true;
    }
    case '"': {
      std::string s;
      ++pos_;
      if (!parse_string(&s)) return false;
      out = std::move(s);
      return true;
    }
    case '[': {
      std::size_t hint = 0;
      if (!begin_array(hint)) return false;
      out = Json::array();
      for (;;) {
        bool more = false;
        if (!next_element(more)) return false;
        if (!more) break;
        Json element;
        if (!parse_value(element, keep_repeated)) return false;
        out.get_ref<Json::array_t&>().push_back(std::move(element));
      }
      return end_array();
    }
    case '{': {
      std::size_t hint = 0;
      if (!begin_object(hint)) return false;
      std::vector<std::pair<std::string, Json>> entries;
      std::unordered_map<std::string, std::size_t> index;  // used once the object is large
      // Up to this many entries a plain scan finds a repeated key. The lookup with 17 entries
      // present builds the index from all of them, and from then on every new entry is added to it
      // as well, so the two stay in step.
      constexpr std::size_t kLinear = 16;
      for (;;) {
        bool more = false;
        std::string_view key;
        if (!next_key(more, key)) return false;
        if (!more) break;
        // The key is a view of key_, which a nested object's own keys overwrite, so it is copied
        // before the value is parsed.
        std::string k(key);
        Json v;
        if (!parse_value(v, keep_repeated)) return false;
        if (!keep_repeated) {
          std::size_t found = entries.size();
          if (entries.size() <= kLinear) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
              if (entries[i].first == k) {
                found = i;
                break;
              }
            }
          } else {
            if (index.empty()) {
              for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].first, i);
            }
            auto it = index.find(k);
            if (it != index.end()) found = it->second;
          }
          if (found < entries.size()) {
            entries[found].second = std::move(v);
            continue;
          }
          if (!index.empty()) index.emplace(k, entries.size());
        }
        entries.emplace_back(std::move(k), std::move(v));
      }
      if (!end_object()) return false;
      out = Json::object();
      auto& obj = out.get_ref<Json::object_t&>();
      obj.reserve(entries.size());
      // Appends straight to the underlying container. Repeats have been merged already, or are
      // meant to be kept, so no search for an equal key is wanted here.
      for (auto& [k, v] : entries) obj.Container::emplace_back(std::move(k), std::move(v));
      return true;
    }
    default: break;
  }
  if (c == '-' || is_ascii_digit(c)) {
    JsonNumber num;
    if (!parse_number(num)) return false;
    switch (num.kind) {
      case JsonNumber::Kind::Unsigned: out = num.u; break;
      case JsonNumber::Kind::Negative: out = num.i; break;
      case JsonNumber::Kind::Float: out = num.f; break;
    }
    return true;
  }
  return fail_at_peek("expected value");
}

bool JsonTextReader::take_json(Json& out) { return parse_value(out, false); }

// Keeps every entry of an object, repeated keys included, in the order of the text.
bool JsonTextReader::take_held_back(Json& out) { return parse_value(out, true); }

// Works for a list element and for an entry's value alike, since a pending colon is passed first.
// frames_ and depth_ are left untouched.
bool JsonTextReader::skip_value() {
  char c;
  if (!value_start(c)) return false;
  return skip_iterative();
}

// Passes over one value without recursion and without the nesting limit.
bool JsonTextReader::skip_iterative() {
  std::vector<char> open;  // '[' or '{' of each container being skipped
  auto skip_key = [&]() -> bool {
    char k;
    if (!ws_peek(k)) return fail_at_peek("EOF while parsing an object");
    if (k != '"') return fail_at_peek("key must be a string");
    ++pos_;
    if (!parse_string(nullptr)) return false;
    if (!ws_peek(k)) return fail_at_peek("EOF while parsing an object");
    if (k != ':') return fail_at_peek("expected `:`");
    ++pos_;
    return true;
  };
  for (;;) {
    char c;
    if (!ws_peek(c)) return fail_at_peek("EOF while parsing a value");
    if (c == '[' || c == '{') {
      ++pos_;
      const char closer = c == '[' ? ']' : '}';
      char d;
      if (!ws_peek(d)) return fail_at_peek(c == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (d == closer) {
        ++pos_;
      } else {
        open.push_back(c);
        // An object's first key and colon are consumed here, so the next turn starts at a value,
        // just as it does within a list.
        if (c == '{' && !skip_key()) return false;
        continue;
      }
    } else if (c == 'n') {
      ++pos_;
      if (!parse_ident("ull")) return false;
    } else if (c == 't') {
      ++pos_;
      if (!parse_ident("rue")) return false;
    } else if (c == 'f') {
      ++pos_;
      if (!parse_ident("alse")) return false;
    } else if (c == '"') {
      ++pos_;
      if (!parse_string(nullptr)) return false;
    } else if (c == '-' || is_ascii_digit(c)) {
      // Well-formed is enough: a skipped number is not converted.
      JsonNumber num;
      if (!parse_number(num, false)) return false;
    } else {
      return fail_at_peek("expected value");
    }
    // After a value: close containers, or a comma and the next value.
    for (;;) {
      if (open.empty()) return true;
      const char top = open.back();
      if (!ws_peek(c)) return fail_at_peek(top == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (c == ',') {
        ++pos_;
        if (!ws_peek(c)) return fail_at_peek("EOF while parsing a value");
        if (c == (top == '[' ? ']' : '}')) return fail_at_peek("trailing comma");
        if (top == '{' && !skip_key()) return false;
        break;
      }
      if (c == (top == '[' ? ']' : '}')) {
        ++pos_;
        open.pop_back();
        // A closed container is itself a finished value of the one around it, so the loop looks
        // again for a comma or a further closer: "]]" ends two levels.
        continue;
      }
      return fail_at_peek(top == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
  }
}

// Always answers false. It reads a scalar in full first, so that the message can describe it and
// the position lies after it; a malformed scalar gives its own syntax error instead. Lists and
// objects are named without being read.
bool JsonTextReader::fail_invalid_type(std::string_view expected) {
  char c;
  if (!value_start(c)) return false;
  switch (c) {
    case 'n':
      ++pos_;
      if (!parse_ident("ull")) return false;
      return fail_here(msg_invalid_type("null", expected));
    case 't':
    case 'f': {
      ++pos_;
      if (!parse_ident(c == 't' ? "rue" : "alse")) return false;
      return fail_here(msg_invalid_type(describe_bool(c == 't'), expected));
    }
    case '"': {
      std::string s;
      ++pos_;
      if (!parse_string(&s)) return false;
      return fail_here(msg_invalid_type(describe_string(s), expected));
    }
    case '[': return fail_here(msg_invalid_type("sequence", expected));
    case '{': return fail_here(msg_invalid_type("map", expected));
    default: break;
  }
  if (c == '-' || is_ascii_digit(c)) {
    JsonNumber num;
    if (!parse_number(num)) return false;
    return fail_here(msg_invalid_type(describe_number(num), expected));
  }
  return fail_at_peek("expected value");
}

bool JsonTextReader::begin_array(std::size_t& size_hint) {
  char c;
  if (!value_start(c)) return false;
  if (c != '[') return fail_invalid_type("a sequence");
  if (!open_container()) return false;
  frames_.push_back({false, true});
  // The text does not tell the number of elements in advance, so the hint is 0.
  size_hint = 0;
  return true;
}

// Leaves the closing bracket for end_array. After more is true the caller must consume one value
// before asking again, because the next call expects a comma or the bracket.
bool JsonTextReader::next_element(bool& more) {
  Frame& f = frames_.back();
  char c;
  if (!ws_peek(c)) return fail_at_peek("EOF while parsing a list");
  if (c == ']') {
    more = false;
    return true;
  }
  if (!f.first) {
    if (c != ',') return fail_at_peek("expected `,` or `]`");
    ++pos_;
    if (!ws_peek(c)) return fail_at_peek("EOF while parsing a value");
    if (c == ']') return fail_at_peek("trailing comma");
  }
  f.first = false;
  more = true;
  return true;
}

bool JsonTextReader::end_array() {
  char c;
  if (!ws_peek(c)) return fail_at_peek("EOF while parsing a list");
  if (c != ']') return fail_at_peek("expected `,` or `]`");
  ++pos_;
  --depth_;
  frames_.pop_back();
  return true;
}

// Closes a list whose elements were read without next_element finding the end. Elements left over
// are an error: with two read of [1,2,3] the comma is passed and the position reported is that of
// the 3.
bool JsonTextReader::end_record_array(std::size_t) {
  char c;
  if (!ws_peek(c)) return fail_at_peek("EOF while parsing a list");
  if (c == ']') {
    ++pos_;
    --depth_;
    frames_.pop_back();
    return true;
  }
  if (c == ',') {
    ++pos_;
    if (ws_peek(c) && c == ']') return fail_at_peek("trailing comma");
  }
  return fail_at_peek("trailing characters");
}

bool JsonTextReader::begin_object(std::size_t& size_hint) {
  char c;
  if (!value_start(c)) return false;
  if (c != '{') return fail_invalid_type("a map");
  if (!open_container()) return false;
  frames_.push_back({true, true});
  size_hint = 0;
  return true;
}

// Hands out a view of key_, valid until another key is read. An entry whose value the caller
// ignored still has its colon pending and is skipped first, so callers can pass over keys they do
// not want.
bool JsonTextReader::next_key(bool& more, std::string_view& key) {
  if (pending_colon_) {
    // The previous entry's value was never read: pass over it.
    if (!skip_value()) return false;
  }
  Frame& f = frames_.back();
  char c;
  if (!ws_peek(c)) return fail_at_peek("EOF while parsing an object");
  if (c == '}') {
    more = false;
    return true;
  }
  if (!f.first) {
    if (c != ',') return fail_at_peek("expected `,` or `}`");
    ++pos_;
    if (!ws_peek(c)) return fail_at_peek("EOF while parsing a value");
    if (c == '}') return fail_at_peek("trailing comma");
  }
  f.first = false;
  if (c != '"') return fail_at_peek("key must be a string");
  ++pos_;
  key_.clear();
  if (!parse_string(&key_)) return false;
  key = key_;
  pending_colon_ = true;
  more = true;
  return true;
}

// Expects the cursor at the closing brace, where next_key leaves it when there are no more
// entries.
bool JsonTextReader::end_object() {
  char c;
  if (!ws_peek(c)) return fail_at_peek("EOF while parsing an object");
  if (c != '}') return fail_at_peek("expected `,` or `}`");
  ++pos_;
  --depth_;
  frames_.pop_back();
  return true;
}

// A variant is either a bare string, which is complete at once, or an object whose single key is
// the name. In the second case the content is read next, like an entry's value, and end_variant
// must follow to close the object.
bool JsonTextReader::take_variant(std::string& name, bool& has_content) {
  char c;
  if (!value_start(c)) return false;
  if (c == '"') {
    has_content = false;
    return take_string(name);
  }
  if (c != '{') return fail_at_peek("expected value");
  if (!open_container()) return false;
  // The second field is false because the one key is read right here and not through next_key.
  frames_.push_back({true, false});
  if (!ws_peek(c)) return fail_at_peek("EOF while parsing a value");
  if (c != '"') return fail_invalid_type("variant identifier");
  ++pos_;
  name.clear();
  if (!parse_string(&name)) return false;
  pending_colon_ = true;
  has_content = true;
  return true;
}

// The content must have been consumed. If it was not, its colon comes next and is refused, as is a
// comma before a second key.
bool JsonTextReader::end_variant() {
  char c;
  if (!ws_peek(c)) return fail_here("EOF while parsing an object");
  if (c != '}') return fail_here("expected value");
  ++pos_;
  --depth_;
  frames_.pop_back();
  return true;
}

// finish runs only if the value was read, so the error returned is the first one met; text after
// the value makes the whole parse fail.
std::expected<Json, ReadError> parse_json_error(std::string_view text) {
  JsonTextReader reader(text);
  Json out;
  if (!reader.take_json(out) || !reader.finish()) return std::unexpected(std::move(reader.error()));
  return out;
}

std::expected<Json, std::string> parse_json(std::string_view text) {
  auto r = parse_json_error(text);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

}  // namespace kx
