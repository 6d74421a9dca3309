/*
 * Turns rows into cells of a libxlsxwriter worksheet. The first call for a target also writes the
 * header, if the settings want one, and moves the position to sheet row 1. Each call then writes
 * one value per column at `next_sheet_row` and advances it once the whole row has gone in, so the
 * target carries the state from call to call.
 */
#include "nodes/file/xlsx_sheet_writer.hpp"

#include <xlsxwriter.h>

#include <fmt/format.h>

#include "nodes/file/xlsx_cell_text.hpp"
#include "nodes/file/xlsx_number_cell.hpp"
#include "engine/values/decimal.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// The header format of the style; null for "none". Formats belong to the workbook.
lxw_format* header_format(lxw_workbook* workbook, const std::string& style) {
  // Any style but "none" gives bold, and "colored" adds white text on a solid fill. A null format
  // means default formatting to the writer, so a failed allocation costs the look and not the
  // header.
  if (style == "none") return nullptr;
  lxw_format* format = workbook_add_format(workbook);
  if (!format) return nullptr;
  format_set_bold(format);
  if (style == "colored") {
    format_set_font_color(format, 0xFFFFFF);
    format_set_pattern(format, LXW_PATTERN_SOLID);
    format_set_bg_color(format, 0x1F4E79);
  }
  return format;
}

// Numbers of each kind go in as doubles, so an integer is exact up to 2^53. Null writes nothing,
// and kinds without a case of their own are written as their text.
lxw_error write_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const Value& value) {
  switch (value_kind(value)) {
    case ValueKind::Null: return LXW_NO_ERROR;
    case ValueKind::Bool: return worksheet_write_boolean(sheet, row, col, std::get<bool>(value) ? 1 : 0, nullptr);
    case ValueKind::Int:
      return write_number_cell(sheet, row, col, static_cast<double>(std::get<std::int64_t>(value)), nullptr);
    case ValueKind::Float: return write_number_cell(sheet, row, col, std::get<double>(value), nullptr);
    case ValueKind::Decimal:
      return write_number_cell(sheet, row, col, decimal_to_double(std::get<Decimal>(value)), nullptr);
    default: {
      const std::string text = xlsx_cell_text(value_to_text(value));
      return worksheet_write_string(sheet, row, col, text.c_str(), nullptr);
    }
  }
}

}  // namespace

std::expected<void, std::string> write_xlsx_row(FileTarget& target, const Row& row,
                                                std::span<const std::string> columns,
                                                const FileSinkSettings& settings) {
  if (target.kind != TargetKind::Workbook) return std::unexpected(std::string("internal: Excel row on a text file"));
  lxw_worksheet* sheet = target.worksheet;
  if (!sheet || !target.workbook) return std::unexpected(std::string("xlsx: the workbook has no worksheet"));

  bool header_written = false;
  if (!target.header_done) {
    // Set before the header is written, so a header that fails is not tried again by a later call.
    target.header_done = true;
    if (settings.header != HeaderMode::Never) {
      lxw_format* format = header_format(target.workbook.get(), settings.header_style);
      for (std::size_t c = 0; c < columns.size(); ++c) {
        // Tested before the cast below: lxw_col_t has 16 bits, so column 65536 would wrap to 0.
        if (c >= LXW_COL_MAX)
          return std::unexpected(fmt::format("xlsx header: {}", lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)));
        const lxw_error err =
            worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), xlsx_cell_text(columns[c]).c_str(), format);
        if (err != LXW_NO_ERROR) return std::unexpected(fmt::format("xlsx header: {}", lxw_strerror(err)));
      }
      target.next_sheet_row = 1;
      header_written = true;
    }
  }
  // The header takes one of the rows, which leaves 1048575 for data. Right after a header the next
  // row is 1, so the test is not needed.
  if (!header_written && target.next_sheet_row >= kXlsxMaxRows)
    return std::unexpected(
        fmt::format("Excel holds at most {} rows per sheet: use CSV or partition the output", kXlsxMaxRows));

  for (std::size_t c = 0; c < columns.size(); ++c) {
    const Value* v = row_get(row, columns[c]);
    // A column that the row lacks leaves its cell empty, and the later columns keep their places.
    if (!v) continue;
    if (c >= LXW_COL_MAX)
      return std::unexpected(fmt::format("xlsx cell: {}", lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)));
    const lxw_error err = write_cell(sheet, target.next_sheet_row, static_cast<lxw_col_t>(c), *v);
    if (err != LXW_NO_ERROR) return std::unexpected(fmt::format("xlsx cell: {}", lxw_strerror(err)));
  }
  // Not reached when a cell fails, so the position still names the unfinished row.
  target.next_sheet_row += 1;
  return {};
}

}  // namespace kx
