/*
 * Copies the text piece by piece, putting the resolver's answer in place of each closed reference;
 * replacement values are not scanned for further references.
 */
#include "engine/text/brace_refs.hpp"

#include "engine/text/white_space_trim.hpp"

namespace kx {

std::string replace_brace_refs(std::string_view text, const BraceRefResolver& resolve) {
  if (text.find("${") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find("${", pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    // The first "}" closes the reference, so nesting is not understood: "${a${b}}" asks for "a${b"
    // and, if that resolves, leaves the last "}" behind it.
    std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) {
      out.append("${");
      pos = open + 2;
      continue;
    }
    std::string_view inner = text.substr(open + 2, close - open - 2);
    if (auto value = resolve(trim_unicode_white_space(inner))) {
      out.append(*value);
    } else {
      out.append(text.substr(open, close + 1 - open));
    }
    pos = close + 1;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace kx
