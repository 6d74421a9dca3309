/*
 * Decodes the bytes before measuring, so the limit applies to the UTF-8 text, while the notes give
 * the raw byte count.
 */
#include "nodes/preview_file_text.hpp"

#include <fmt/format.h>

#include "engine/text/utf8.hpp"
#include "nodes/file/file_encoding.hpp"

namespace kx {

std::string preview_file_text(std::string_view bytes, std::string_view encoding, bool workbook) {
  if (workbook) return fmt::format("(an Excel workbook of {} bytes)", bytes.size());
  auto text = decode_text(bytes, encoding);
  if (!text) return fmt::format("({} bytes that are not {} text)", bytes.size(), encoding);
  if (text->size() <= kPreviewFileTextBytes) return std::move(*text);
  // Steps by whole characters: with 65,535 bytes kept, a two-byte character would reach 65,537, so
  // the cut stays at 65,535.
  std::size_t end = 0;
  while (end < text->size()) {
    const std::size_t next = end + utf8_next(*text, end).length;
    if (next > kPreviewFileTextBytes) break;
    end = next;
  }
  return fmt::format("{}\n… ({} bytes in all)", text->substr(0, end), bytes.size());
}

}  // namespace kx
