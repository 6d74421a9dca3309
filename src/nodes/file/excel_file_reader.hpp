// The Excel file reader (formats excel, xlsx, xlsm, xlsb, xls, ods): one row per
// non-empty row of one sheet, under the header's names (else "col_{}" names), with
// typed cell values, then reshaped by the fields schema. The sheet is parsed once
// as it unpacks (and refused before any row goes out when it cannot be read),
// then its rows are handed over from the cells kept (xlsx_workbook.hpp), so
// memory follows the widest row, not the sheet. Blocking; a call belongs to one
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "nodes/file/file_reader_options.hpp"
#include "nodes/file/xlsx_workbook.hpp"
#include "engine/values/value.hpp"

namespace kx {

// The value of one cell: integral floats below 2^53 in magnitude as Int, date
// serials as Date (at midnight) or DateTime, a time of day (below one day) as the
// String "hh:mm:ss[.fff]", an elapsed time as the String "[-]h:mm:ss[.fff]" with
// as many hours as it holds, errors and empty cells as Null.
Value excel_cell_value(const ExcelCell& cell, bool date1904);
Value take_cell_value(ExcelCell&& cell, bool date1904);
// The text of one cell, as header names use it.
std::string excel_cell_to_text(const ExcelCell& cell, bool date1904);
// Trimmed cell texts; an empty one is "col_{}" by its column position.
std::vector<std::string> excel_header_names(const std::vector<ExcelCell>& cells, bool date1904);

std::expected<void, std::string> read_excel_file(const std::string& path, const FileReadOptions& options,
                                                 std::uint64_t& remaining, const RowSink& sink,
                                                 ReadWarnings& warnings);

}  // namespace kx
