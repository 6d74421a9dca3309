// The text that the workbook writers hand to the xlsx writer for a text cell or a
// header, chosen so that the workbook reader (xlsx_workbook.hpp) gives back the
// same bytes and the file stays valid whatever the text holds. Workbooks carry
// what XML cannot hold with their own escape "_xHHHH_" (four hex digits): every
// control character but tab and line feed (NUL and CR included) and the
// non-characters U+FFFE and U+FFFF are written so; a literal "_xHHHH_" in the
// text gets its underscore escaped ("_x005F_") so that it reads back as written.
// Bytes that are not UTF-8 are no characters and become U+FFFD. The result holds
// no NUL byte, so it can be passed on as a C string. An empty text stays empty
// (the writer leaves such a cell out). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx {

std::string xlsx_cell_text(std::string_view text);

}  // namespace kx
