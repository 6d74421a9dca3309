#include "engine/rows/csv_quote.hpp"

namespace kx {

namespace {

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

std::string csv_quote(std::string_view text, char32_t delimiter, char32_t quote) {
  const std::string d = utf8(delimiter);
  const std::string q = utf8(quote);
  const bool needs_quotes = text.find(d) != std::string_view::npos || text.find(q) != std::string_view::npos ||
                            text.find_first_of("\r\n") != std::string_view::npos;
  if (!needs_quotes) return std::string(text);
  std::string out = q;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(q, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start)).append(q).append(q);
    start = at + q.size();
  }
  out.append(text.substr(start)).append(q);
  return out;
}

}  // namespace kx
