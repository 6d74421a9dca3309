#include "engine/text/white_space_trim.hpp"

#include "engine/text/char_class.hpp"
#include "engine/text/utf8.hpp"

namespace kx {

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = utf8_next(text, begin);
    if (!c.valid || !is_white_space(c.code)) break;
    begin += c.length;
  }
  std::size_t end = begin;  // just past the last character that is not white space
  for (std::size_t pos = begin; pos < text.size();) {
    const Utf8Char c = utf8_next(text, pos);
    pos += c.length;
    if (!c.valid || !is_white_space(c.code)) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kx
