/*
 * Checks raw bytes for clean UTF-8 in one pass and falls back to hex text.
 */
#include "connect/sql/bytes_text_value.hpp"

#include <string>

#include <unicode/utf8.h>

namespace kx {
namespace {

bool plain_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto n = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    // Moves `i` past one code point, and sets `c` negative for an ill-formed sequence.
    U8_NEXT(s, i, n, c);
    if (c <= 0) return false;  // invalid (negative) or a zero byte
  }
  return true;
}

}  // namespace

Value bytes_to_text_value(std::string_view bytes) {
  if (plain_utf8(bytes)) return Value(std::string(bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\\x";
  out.reserve(2 + bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: the bytes 00 ff become "\x00ff".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return Value(std::move(out));
}

}  // namespace kx
