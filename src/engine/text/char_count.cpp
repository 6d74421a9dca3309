#include "engine/text/char_count.hpp"

#include "engine/text/utf8.hpp"

namespace kx {
namespace {

// Byte offset just after the first `n` characters, or text.size().
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count) {
    pos += static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : utf8_next(text, pos).length;
  }
  return pos;
}

}  // namespace

std::string take_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, prefix_bytes(text, n)));
}

std::string repeat_char(std::size_t n, char32_t c) {
  std::string one;
  utf8_append(one, c);
  std::string out;
  out.reserve(n * one.size());
  for (std::size_t i = 0; i < n; ++i) out.append(one);
  return out;
}

bool char_count_at_most(std::string_view text, std::size_t limit) {
  // More bytes than `limit` is no answer yet, but limit + 1 characters already is.
  if (text.size() <= limit) return true;
  return prefix_bytes(text, limit) == text.size();
}

bool char_count_at_least(std::string_view text, std::size_t limit) {
  if (text.size() < limit) return false;
  if (limit == 0) return true;
  // The `limit`-th character exists when the prefix of limit - 1 characters leaves bytes.
  return prefix_bytes(text, limit - 1) < text.size();
}

}  // namespace kx
