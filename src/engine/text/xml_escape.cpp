#include "engine/text/xml_escape.hpp"

#include "engine/text/utf8.hpp"

namespace kx {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

template <bool Escape>
std::string xml_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x80) {
      if constexpr (Escape) {
        switch (byte) {
          case '&': out += "&amp;"; break;
          case '<': out += "&lt;"; break;
          case '>': out += "&gt;"; break;
          case '"': out += "&quot;"; break;
          case '\'': out += "&apos;"; break;
          default: out += static_cast<char>(byte);
        }
      } else {
        out += static_cast<char>(byte);
      }
      ++pos;
      continue;
    }
    const Utf8Char c = utf8_next(text, pos);
    if (c.valid && is_xml_char(c.code)) out.append(text.substr(pos, c.length));
    else out += kReplacement;
    pos += c.length == 0 ? 1 : c.length;
  }
  return out;
}

}  // namespace

bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

std::string xml_escape(std::string_view text) { return xml_chars<true>(text); }

std::string xml_valid_chars(std::string_view text) { return xml_chars<false>(text); }

}  // namespace kx
