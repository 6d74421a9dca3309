#include "engine/text/xml_escape.hpp"

#include "engine/text/utf8.hpp"

namespace kx {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

enum class Escape : unsigned char { None, Content, Attribute };

template <Escape How>
std::string xml_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if constexpr (How != Escape::None) {
      if (byte == '\r' || (How == Escape::Attribute && (byte == '\t' || byte == '\n'))) {
        out += byte == '\r' ? "&#13;" : byte == '\t' ? "&#9;" : "&#10;";
        ++pos;
        continue;
      }
    }
    if (byte >= 0x20 && byte < 0x80) {
      if constexpr (How != Escape::None) {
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

bool is_xml_name_start(char32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_xml_name_char(char32_t c) {
  return is_xml_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

std::string xml_escape(std::string_view text) { return xml_chars<Escape::Content>(text); }

std::string xml_attribute_escape(std::string_view text) { return xml_chars<Escape::Attribute>(text); }

std::string xml_valid_chars(std::string_view text) { return xml_chars<Escape::None>(text); }

}  // namespace kx
