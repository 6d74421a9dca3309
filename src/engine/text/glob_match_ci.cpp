#include "engine/text/glob_match_ci.hpp"

#include <string>

#include "engine/text/utf8.hpp"

namespace kx {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ci(char a, char b) { return lower_ascii(a) == lower_ascii(b); }

// Greedy matching with one backtrack point: only the last "*" seen is ever
// retried, one byte further each time, so the work is at most name x pattern.
// A later "*" makes every earlier one irrelevant: whatever it skipped, the later
// star can absorb, so retrying the earlier one can find no new match.
template <class Char, class Same>
bool glob_match_with(std::basic_string_view<Char> pattern, std::basic_string_view<Char> name, Same same) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::basic_string_view<Char>::npos;  // pattern position after the last "*"
  std::size_t resume = 0;                     // name position that star is retried from
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::basic_string_view<Char>::npos) {
      p = star;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::u32string glob_code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = utf8_next(text, pos);
    out.push_back(c.code);
    pos += c.length;
  }
  return out;
}

}  // namespace

bool glob_match_ci(std::string_view pattern, std::string_view name) { return glob_match_with(pattern, name, same_ci); }

bool glob_match(std::string_view pattern, std::string_view name) {
  const std::u32string p = glob_code_points(pattern);
  const std::u32string n = glob_code_points(name);
  return glob_match_with(std::u32string_view(p), std::u32string_view(n), [](char32_t a, char32_t b) { return a == b; });
}

}  // namespace kx
