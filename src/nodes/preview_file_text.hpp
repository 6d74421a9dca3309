// How a preview shows the bytes of a file a node would write: its text, decoded from
// the file's encoding and cut to its first 64 KiB on a character; a workbook or
// bytes that are not text in that encoding as a line saying what they are. Pure.
#pragma once

#include <string>
#include <string_view>

namespace kx {

inline constexpr std::size_t kPreviewFileTextBytes = 64 * 1024;

std::string preview_file_text(std::string_view bytes, std::string_view encoding, bool workbook);

}  // namespace kx
