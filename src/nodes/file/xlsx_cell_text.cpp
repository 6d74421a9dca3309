/*
 * Rewrites a text in one pass over valid UTF-8: characters that need an escape are replaced, the
 * other bytes are copied as they are.
 */
#include "nodes/file/xlsx_cell_text.hpp"

#include <fmt/format.h>

#include "engine/text/utf8.hpp"

namespace kx {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "_xHHHH_" starts at `i`: the reader would turn it into one character.
bool escape_starts_at(std::string_view text, std::size_t i) {
  if (text.compare(i, 2, "_x") != 0 || i + 6 >= text.size() || text[i + 6] != '_') return false;
  for (std::size_t k = i + 2; k < i + 6; ++k)
    if (!is_hex(text[k])) return false;
  return true;
}

}  // namespace

std::string xlsx_cell_text(std::string_view raw) {
  const std::string lossy = utf8_is_valid(raw) ? std::string() : utf8_lossy(raw);
  // An empty `lossy` means that `raw` was valid already, or empty, and is used without a copy.
  const std::string_view text = lossy.empty() ? raw : lossy;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '_' && escape_starts_at(text, i)) {
      // Only the underscore is replaced: "_x0041_" becomes "_x005F_x0041_".
      out += "_x005F_";
    } else if (c < 0x20 && c != '\t' && c != '\n') {
      out += fmt::format("_x{:04X}_", c);
    } else if (c == 0xEF && text.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < text.size() &&
               (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      out += text[i + 2] == '\xBE' ? "_xFFFE_" : "_xFFFF_";
      // Both characters take three bytes in UTF-8; the loop's own step passes the third.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace kx
