// File-name matching with "*" (any run of units, also none) and "?" (one unit),
// anchored at both ends; no escapes, no character classes ("[" is ordinary).
// `glob_match` works on Unicode characters and respects case (names on a server);
// `glob_match_with` is the shared matcher over any unit sequence with an equality.
// Time at most proportional to name x pattern. Pure, thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace kx {

bool glob_match(std::string_view pattern, std::string_view name);

// Greedy matching with one backtrack point: only the last "*" seen is ever
// retried, one unit further each time. A later "*" makes every earlier one
// irrelevant: whatever it skipped, the later star can absorb.
template <class Unit, class Same>
bool glob_match_with(std::basic_string_view<Unit> pattern, std::basic_string_view<Unit> name, Same same) {
  constexpr std::size_t none = std::basic_string_view<Unit>::npos;
  std::size_t p = 0, n = 0;
  std::size_t star = none;  // pattern position after the last "*"
  std::size_t resume = 0;   // name position that star is retried from
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == Unit('*')) {
      star = ++p;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == Unit('?') || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != none) {
      p = star;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == Unit('*')) ++p;
  return p == pattern.size();
}

}  // namespace kx
