#include "engine/secrets/secret_forms.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/text/utf8.hpp"

namespace kx {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number held by `digits` hex digits at `pos`; negative when they are not all there.
long hex_at(std::string_view text, std::size_t pos, std::size_t digits) {
  if (pos + digits > text.size()) return -1;
  long value = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int d = hex_value(text[pos + k]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

char json_short_escape(char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

// A "\uXXXX" escape at `pos` (a surrogate pair takes two): the character as
// UTF-8 and the escape's length; an empty text when there is none.
std::pair<std::string, std::size_t> json_unicode_escape(std::string_view text, std::size_t pos) {
  if (text.compare(pos, 2, "\\u") != 0) return {};
  long code = hex_at(text, pos + 2, 4);
  if (code < 0) return {};
  std::size_t length = 6;
  if (code >= 0xD800 && code <= 0xDBFF) {
    const long low = text.compare(pos + 6, 2, "\\u") == 0 ? hex_at(text, pos + 8, 4) : -1;
    if (low < 0xDC00 || low > 0xDFFF) return {};
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    length = 12;
  }
  std::string out;
  utf8_append(out, static_cast<char32_t>(code));
  return {out, length};
}

}  // namespace

std::size_t secret_form_length(std::string_view text, std::size_t pos, std::string_view secret) {
  if (secret.empty()) return 0;
  // ends[k]: the text positions where the first k bytes of the secret can end.
  std::vector<std::vector<std::size_t>> ends(secret.size() + 1);
  ends[0].push_back(pos);
  auto reach = [&](std::size_t k, std::size_t at) {
    if (std::find(ends[k].begin(), ends[k].end(), at) == ends[k].end()) ends[k].push_back(at);
  };
  for (std::size_t k = 0; k < secret.size(); ++k) {
    for (const std::size_t at : ends[k]) {
      if (at >= text.size()) continue;
      const char want = secret[k];
      if (text[at] == want) reach(k + 1, at + 1);
      if (text[at] == '%' && hex_at(text, at + 1, 2) == static_cast<unsigned char>(want)) reach(k + 1, at + 3);
      if (text[at] == '\\' && at + 1 < text.size()) {
        const char escaped = json_short_escape(text[at + 1]);
        if (escaped != 0 && escaped == want) reach(k + 1, at + 2);
        const auto [character, length] = json_unicode_escape(text, at);
        if (!character.empty() && secret.substr(k).starts_with(character)) reach(k + character.size(), at + length);
      }
    }
    // A "\u" escape may have reached beyond k + 1; stop when nothing is pending.
    if (std::all_of(ends.begin() + static_cast<std::ptrdiff_t>(k + 1), ends.end(),
                    [](const std::vector<std::size_t>& e) { return e.empty(); }))
      return 0;
  }
  if (ends[secret.size()].empty()) return 0;
  return *std::max_element(ends[secret.size()].begin(), ends[secret.size()].end()) - pos;
}

}  // namespace kx
