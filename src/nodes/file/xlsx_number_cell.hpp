// A number cell of the workbook writers. A sheet holds finite numbers only: NaN
// and the infinities, which no spreadsheet program reads back, leave the cell
// empty. Any thread, on the worksheet's one writer.
#pragma once

#include <xlsxwriter.h>

namespace kx {

lxw_error write_number_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, double number, lxw_format* format);

}  // namespace kx
