#include "engine/text/white_space_trim.hpp"

#include "engine/text/char_class.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

constexpr bool ascii_white_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

}  // namespace

std::string_view trim_unicode_white_space_ends(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const unsigned char b = byte_at(text, begin);
    if (b < 0x80) {
      if (!ascii_white_space(b)) break;
      ++begin;
      continue;
    }
    const Utf8Char c = utf8_next(text, begin);
    if (!c.valid || !is_white_space(c.code)) break;
    begin += c.length;
  }
  // An ASCII byte is always a character of its own, so trailing ASCII white space
  // goes without decoding; anything else at the end takes the forward scan.
  std::size_t end = text.size();
  while (end > begin && byte_at(text, end - 1) < 0x80) {
    if (!ascii_white_space(byte_at(text, end - 1))) return text.substr(begin, end - begin);
    --end;
  }
  std::size_t last = begin;  // just past the last character that is not white space
  for (std::size_t pos = begin; pos < end;) {
    const Utf8Char c = utf8_next(text, pos);
    pos += c.length;
    if (!c.valid || !is_white_space(c.code)) last = pos;
  }
  return text.substr(begin, last - begin);
}

}  // namespace kx
