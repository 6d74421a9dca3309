/*
 * Passes finite numbers to libxlsxwriter; for the others it reports success and writes nothing.
 */
#include "nodes/file/xlsx_number_cell.hpp"

#include <cmath>

namespace kx {

lxw_error write_number_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, double number, lxw_format* format) {
  if (!std::isfinite(number)) return LXW_NO_ERROR;
  return worksheet_write_number(sheet, row, col, number, format);
}

}  // namespace kx
