#include "engine/text/percent_encoding.hpp"

namespace kx {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

bool alnum_or_mark(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

void append_escape(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHexUpper[c >> 4]);
  out.push_back(kHexUpper[c & 0xF]);
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (alnum_or_mark(c) || c == '~') out.push_back(ch);
    else append_escape(out, c);
  }
  return out;
}

std::string percent_encode_segment(std::string_view text) {
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return percent_encode(text);
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (alnum_or_mark(c)) out.push_back(ch);
    else if (c == ' ') out.push_back('+');
    else append_escape(out, c);
  }
  return out;
}

}  // namespace kx
