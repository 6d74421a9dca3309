// A workbook's sheet read back whole through the workbook reader, for tests that
// look at the cells a writer made.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodes/file/xlsx_workbook.hpp"

namespace kx::test {

struct SheetCells {
  SheetExtent extent;
  std::vector<SheetRow> rows;  // the rows that hold a cell, in order
};

inline SheetCells read_back_sheet(const std::string& path, const std::string& sheet) {
  SheetCells out;
  auto book = open_workbook(path);
  EXPECT_TRUE(book.has_value()) << book.error();
  if (!book) return out;
  auto scanned = scan_workbook_sheet(**book, sheet);
  EXPECT_TRUE(scanned.has_value()) << scanned.error();
  if (!scanned) return out;
  out.extent = scanned->extent;
  auto read = read_scanned_sheet(*scanned, [&](SheetRow& row) {
    out.rows.push_back(std::move(row));
    return true;
  });
  EXPECT_TRUE(read.has_value()) << read.error();
  return out;
}

// A cell of an existing row; the cells past a row's last one are empty.
inline const ExcelCell& cell_at(const SheetCells& sheet, std::size_t row, std::size_t col) {
  static const ExcelCell empty;
  const std::vector<ExcelCell>& cells = sheet.rows.at(row).cells;
  return col < cells.size() ? cells[col] : empty;
}

}  // namespace kx::test
