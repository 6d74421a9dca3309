#include "engine/text/glob_match.hpp"

#include <string>

#include "engine/text/utf8.hpp"

namespace kx {

namespace {

std::u32string characters(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = utf8_next(text, i);
    out.push_back(c.code);
    i += c.length;
  }
  return out;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view name) {
  const std::u32string p = characters(pattern);
  const std::u32string n = characters(name);
  return glob_match_with(std::u32string_view(p), std::u32string_view(n), [](char32_t a, char32_t b) { return a == b; });
}

}  // namespace kx
