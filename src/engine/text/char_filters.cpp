#include "engine/text/char_filters.hpp"

#include "engine/text/char_class.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

// Calls keep(ch) for each character; a true result copies the character's bytes,
// false drops it, and a replacement text is appended instead when one is given.
template <class Decide>
std::string filter_chars(std::string_view text, std::string_view replacement, Decide keep) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char ch = utf8_next(text, pos);
    if (keep(ch)) {
      out.append(text.substr(pos, ch.length));
    } else {
      out.append(replacement);
    }
    pos += ch.length;
  }
  return out;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Base letters for U+00C0..U+00FC; '.' keeps the character.
constexpr std::string_view kAccentBase =
    "AAAAAA.CEEEEIIII.NOOOOO..UUUU..."
    "aaaaaa.ceeeeiiii.nooooo..uuuu";
static_assert(kAccentBase.size() == 0xFC - 0xC0 + 1);

}  // namespace

std::string slug_chars(std::string_view text) {
  return filter_chars(text, "-", [](const Utf8Char& ch) { return ch.valid && is_letter_or_digit(ch.code); });
}

std::string sanitize_file_chars(std::string_view text) {
  return filter_chars(text, "_", [](const Utf8Char& ch) {
    return ch.valid && (ch.code == '-' || is_letter_or_digit(ch.code));
  });
}

std::string strip_accents(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char ch = utf8_next(text, pos);
    if (ch.valid && ch.code >= 0xC0 && ch.code <= 0xFC && kAccentBase[ch.code - 0xC0] != '.') {
      out.push_back(kAccentBase[ch.code - 0xC0]);
    } else {
      out.append(text.substr(pos, ch.length));
    }
    pos += ch.length;
  }
  return out;
}

std::string keep_ascii_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_digit(c)) out.push_back(c);
  }
  return out;
}

std::string keep_digits_and_dashes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_digit(c) || c == '-') out.push_back(c);
  }
  return out;
}

std::string strip_whitespace(std::string_view text) {
  return filter_chars(text, "", [](const Utf8Char& ch) { return !ch.valid || !is_white_space(ch.code); });
}

}  // namespace kx
