/*
 * Text functions that count in characters, not bytes, while the strings themselves are UTF-8.
 * Arguments are first turned into text, with missing and null ones read as empty; positions are
 * then walked from the front, because a character's byte offset is not known beforehand. Counts
 * and widths below 1 are taken as 0. Lists and objects get their own treatment in the length and
 * containment tests, and other values are handled as their text.
 */
#include "engine/expr/functions_text.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/conversions.hpp"
#include "engine/expr/functions.hpp"
#include "engine/expr/operators.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/text/case_mapping.hpp"
#include "engine/text/char_class.hpp"
#include "engine/text/char_count.hpp"
#include "engine/text/char_filters.hpp"
#include "engine/text/utf8.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// Byte offset of the character boundary after `n` characters (text.size() when
// the text is shorter).
std::size_t char_offset(std::string_view text, std::uint64_t n) {
  std::size_t pos = 0;
  // The size test ends the walk early, so a huge n costs no more than the length of the text.
  for (std::uint64_t i = 0; i < n && pos < text.size(); ++i) pos += utf8_next(text, pos).length;
  return pos;
}

// Sets len for every character, space or not, because the callers' loops advance by it. An invalid
// byte sequence is not a space.
bool is_space_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const Utf8Char ch = utf8_next(text, pos);
  len = ch.length;
  return ch.valid && is_white_space(ch.code);
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0, len = 0;
  while (pos < text.size() && is_space_at(text, pos, len)) pos += len;
  return text.substr(pos);
}

// The result is a view of the input, and text made only of white space leaves end at 0 and gives
// an empty view.
std::string_view trim_end(std::string_view text) {
  // Walk forward, remembering where the last non-space character ended.
  std::size_t pos = 0, len = 0, end = 0;
  while (pos < text.size()) {
    if (!is_space_at(text, pos, len)) end = pos + len;
    pos += len;
  }
  return text.substr(0, end);
}

// A count or width: value_to_i64, counted as 0 unless at least 1.
std::uint64_t count_arg(const Value* v) {
  if (!v) return 0;
  const auto n = value_to_i64(*v);
  return n && *n >= 1 ? static_cast<std::uint64_t>(*n) : 0;
}

std::string capitalize_text(std::string_view text) {
  if (text.empty()) return {};
  const std::size_t first = utf8_next(text, 0).length;
  std::string out = text_to_upper(text.substr(0, first));
  out += text_to_lower(text.substr(first));
  return out;
}

// Width is in characters, and text that is already wide enough comes back whole, never cut. "7"
// padded on the left to 3 with "0" gives "007".
Value pad(std::span<Value> args, bool before) {
  std::string text = arg_text(arg(args, 0));
  std::uint64_t width = count_arg(arg(args, 1));
  // The cap limits how much memory a single call can ask for.
  if (width > static_cast<std::uint64_t>(kMaxPadWidth)) width = static_cast<std::uint64_t>(kMaxPadWidth);
  char32_t pad_char = U' ';
  if (args.size() > 2) {
    const std::string pad_text = arg_text(arg(args, 2));
    // Only the first character of the pad text is used; a missing or empty one means a space.
    if (!pad_text.empty()) pad_char = utf8_next(pad_text, 0).code;
  }
  const std::size_t have = utf8_char_count(text);
  if (have >= width) return text;
  std::string fill = repeat_char(static_cast<std::size_t>(width - have), pad_char);
  return before ? fill + text : text + fill;
}

}  // namespace

Value fn_trim(std::span<Value> args) {
  return std::string(trim_unicode_white_space(arg_text(arg(args, 0))));
}

// The view refers to a temporary string, which lives until the end of the full expression; the
// copy into std::string must therefore stay in the same statement.
Value fn_ltrim(std::span<Value> args) { return std::string(trim_start(arg_text(arg(args, 0)))); }

Value fn_rtrim(std::span<Value> args) { return std::string(trim_end(arg_text(arg(args, 0)))); }

Value fn_upper(std::span<Value> args) { return text_to_upper(arg_text(arg(args, 0))); }

Value fn_lower(std::span<Value> args) { return text_to_lower(arg_text(arg(args, 0))); }

Value fn_capitalize(std::span<Value> args) { return capitalize_text(arg_text(arg(args, 0))); }

// Splits at white space and joins the words with one space, so runs of spaces collapse and those
// at the ends vanish. The rest of each word is lower-cased: " hELLO  wORLD" gives "Hello World".
Value fn_title_case(std::span<Value> args) {
  const std::string text = arg_text(arg(args, 0));
  std::string out;
  std::size_t pos = 0, len = 0;
  const std::string_view view = text;
  while (pos < view.size()) {
    while (pos < view.size() && is_space_at(view, pos, len)) pos += len;
    if (pos >= view.size()) break;
    const std::size_t start = pos;
    while (pos < view.size() && !is_space_at(view, pos, len)) pos += len;
    if (!out.empty()) out += ' ';
    out += capitalize_text(view.substr(start, pos - start));
  }
  return out;
}

// Lists and objects give their number of elements; everything else gives the characters of its
// text, so null gives 0.
Value fn_length(std::span<Value> args) {
  const Value* v = arg(args, 0);
  if (v) {
    if (const auto* j = std::get_if<Json>(v); j && (j->is_array() || j->is_object()))
      return static_cast<std::int64_t>(j->size());
  }
  return static_cast<std::int64_t>(utf8_char_count(arg_text(v)));
}

Value fn_left(std::span<Value> args) {
  return take_chars(arg_text(arg(args, 0)), static_cast<std::size_t>(count_arg(arg(args, 1))));
}

Value fn_right(std::span<Value> args) {
  const std::string text = arg_text(arg(args, 0));
  const std::uint64_t count = count_arg(arg(args, 1));
  const std::size_t n = utf8_char_count(text);
  if (count >= n) return text;
  // The last characters start after the first n - count: for "hello" and 2 that is offset 3,
  // giving "lo". The check above keeps the subtraction from wrapping.
  return text.substr(char_offset(text, n - count));
}

// The start counts from 0: "hello" from 1 with length 3 covers characters 1 to 4, end excluded,
// and gives "ell". A start past the end gives empty text, and an unreadable length means up to the
// end.
Value fn_substring(std::span<Value> args) {
  const std::string text = arg_text(arg(args, 0));
  const std::uint64_t start = count_arg(arg(args, 1));
  const std::uint64_t n = utf8_char_count(text);
  const std::uint64_t first = start < n ? start : n;
  const std::size_t first_byte = char_offset(text, first);
  std::optional<std::int64_t> length;
  if (const Value* l = arg(args, 2)) length = value_to_i64(*l);
  if (!length) return text.substr(first_byte);
  // Unsigned on purpose: a negative length wraps to a very large end.
  std::uint64_t end = start + static_cast<std::uint64_t>(*length);
  if (end > n) end = n;
  if (end < first) return std::string();
  // The second offset is counted from first_byte, so the part before it is not walked twice.
  const std::size_t end_byte = first_byte + char_offset(std::string_view(text).substr(first_byte), end - first);
  return text.substr(first_byte, end_byte - first_byte);
}

Value fn_pad_left(std::span<Value> args) { return pad(args, true); }

Value fn_pad_right(std::span<Value> args) { return pad(args, false); }

Value fn_replace(std::span<Value> args) {
  const std::string text = arg_text(arg(args, 0));
  const std::string search = arg_text(arg(args, 1));
  const std::string replacement = arg_text(arg(args, 2));
  std::string out;
  // An empty search text matches at each character boundary: "ab" with "-" gives "-a-b-". It needs
  // its own loop, since the find loop below would never advance on it.
  if (search.empty()) {
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t len = utf8_next(text, pos).length;
      out += replacement;
      out.append(text, pos, len);
      pos += len;
    }
    out += replacement;
    return out;
  }
  std::size_t pos = 0;
  // Matches are taken from the left without overlap, and inserted text is not searched again:
  // "aaa" with "aa" replaced by "b" gives "ba".
  for (std::size_t hit; (hit = text.find(search, pos)) != std::string::npos; pos = hit + search.size()) {
    out.append(text, pos, hit - pos);
    out += replacement;
  }
  out.append(text, pos);
  return out;
}

Value fn_concat(std::span<Value> args) {
  std::string out;
  for (const Value& v : args) out += arg_text(&v);
  return out;
}

Value fn_concat_ws(std::span<Value> args) {
  const std::string separator = arg_text(arg(args, 0));
  std::string out;
  bool first = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Nulls are dropped together with their separator, but an empty string still counts as a
    // piece.
    if (is_null(args[i])) continue;
    if (!first) out += separator;
    out += arg_text(&args[i]);
    first = false;
  }
  return out;
}

Value fn_contains(std::span<Value> args) {
  const Value* haystack = arg(args, 0);
  const Value* needle = arg(args, 1);
  if (haystack) {
    if (const auto* j = std::get_if<Json>(haystack); j && j->is_array()) {
      // In a list a missing second argument looks for Null. In text it is read as empty, which is
      // found everywhere.
      const Value wanted = needle ? *needle : Value(Null{});
      for (const Json& e : *j)
        if (values_equal(json_to_value(e), wanted)) return true;
      return false;
    }
  }
  return arg_text(haystack).find(arg_text(needle)) != std::string::npos;
}

Value fn_starts_with(std::span<Value> args) {
  return std::string_view(arg_text(arg(args, 0))).starts_with(arg_text(arg(args, 1)));
}

Value fn_ends_with(std::span<Value> args) {
  return std::string_view(arg_text(arg(args, 0))).ends_with(arg_text(arg(args, 1)));
}

Value fn_index_of(std::span<Value> args) {
  const std::string text = arg_text(arg(args, 0));
  const std::string search = arg_text(arg(args, 1));
  const auto given = arg_integer(arg(args, 2));
  const std::int64_t start = given && *given >= 1 ? *given : 0;
  // An empty search text is found at the start position itself, even when that lies past the end
  // of the text.
  if (search.empty()) return start;
  const std::size_t from = char_offset(text, static_cast<std::uint64_t>(start));
  const std::size_t hit = text.find(search, from);
  if (hit == std::string::npos) return std::int64_t{-1};
  // The byte position is turned back into characters by counting from the start offset. For "l" in
  // "héllo" the hit is at byte 3, but the answer is 2.
  return start + static_cast<std::int64_t>(utf8_char_count(std::string_view(text).substr(from, hit - from)));
}

Value fn_split(std::span<Value> args) {
  const std::string text = arg_text(arg(args, 0));
  const std::string separator = arg_text(arg(args, 1));
  std::vector<std::string> pieces;
  // An empty separator splits into single characters, so empty text gives no pieces; with a real
  // separator it gives one empty piece.
  if (separator.empty()) {
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t len = utf8_next(text, pos).length;
      pieces.push_back(text.substr(pos, len));
      pos += len;
    }
  } else {
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(separator, pos)) != std::string::npos; pos = hit + separator.size())
      pieces.push_back(text.substr(pos, hit - pos));
    pieces.push_back(text.substr(pos));
  }
  if (args.size() < 3) {
    Json out = Json::array();
    for (auto& p : pieces) out.push_back(std::move(p));
    return out;
  }
  const auto index = arg_integer(&args[2]);
  if (!index) return Null{};
  const auto count = static_cast<std::int64_t>(pieces.size());
  // Negative indexes count from the end: with three pieces -1 becomes 2, while -4 becomes -1 and
  // gives Null.
  const std::int64_t at = *index < 0 ? *index + count : *index;
  if (at < 0 || at >= count) return Null{};
  return std::move(pieces[static_cast<std::size_t>(at)]);
}

Value fn_remove_accents(std::span<Value> args) { return strip_accents(arg_text(arg(args, 0))); }

Value fn_to_slug(std::span<Value> args) {
  // Accents are removed and letters lower-cased before slug_chars sees the text, so it works on
  // the simplified letters.
  const std::string marked = slug_chars(text_to_lower(strip_accents(arg_text(arg(args, 0)))));
  std::string out;
  std::size_t pos = 0;
  // Copies the parts between dashes and joins them with one dash, so "--a--b-" gives "a-b". After
  // the last part pos is one past the size, which ends the loop.
  while (pos <= marked.size()) {
    std::size_t dash = marked.find('-', pos);
    if (dash == std::string::npos) dash = marked.size();
    if (dash > pos) {
      if (!out.empty()) out += '-';
      out.append(marked, pos, dash - pos);
    }
    pos = dash + 1;
  }
  return out;
}

}  // namespace kx
