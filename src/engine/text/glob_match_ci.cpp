#include "engine/text/glob_match_ci.hpp"

namespace kx {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool glob_match_ci(std::string_view pattern, std::string_view name) {
  std::size_t i = 0;
  for (; i < pattern.size() && pattern[i] != '*'; ++i) {
    if (i >= name.size()) return false;
    if (pattern[i] != '?' && lower_ascii(pattern[i]) != lower_ascii(name[i])) return false;
  }
  if (i == pattern.size()) return name.size() == i;
  const std::string_view rest_pattern = pattern.substr(i + 1);
  for (std::size_t start = i; start <= name.size(); ++start) {
    if (glob_match_ci(rest_pattern, name.substr(start))) return true;
  }
  return false;
}

}  // namespace kx
