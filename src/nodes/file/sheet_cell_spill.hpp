// SheetCellSpill: the used cells of one sheet, kept in reading order between the
// pass that parses the sheet and the one that hands its rows over, so that the
// sheet is parsed once. The first kMemoryBytes of cells stay in memory; beyond
// that they go to a temporary file (in the system's temporary folder, TMPDIR),
// removed from the folder as soon as it is made, so nothing is left behind
// whatever ends the process. Memory stays at that bound whatever the sheet.
// Used by one thread; cells are read back once, after finish().
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "nodes/file/xlsx_cell.hpp"

namespace kx {

class SheetCellSpill {
public:
  static constexpr std::size_t kMemoryBytes = std::size_t{1} << 20;

  SheetCellSpill() = default;
  SheetCellSpill(SheetCellSpill&& other) noexcept;
  SheetCellSpill& operator=(SheetCellSpill&& other) noexcept;
  SheetCellSpill(const SheetCellSpill&) = delete;
  SheetCellSpill& operator=(const SheetCellSpill&) = delete;
  ~SheetCellSpill();

  std::expected<void, std::string> add(std::uint32_t row, std::uint32_t col, const ExcelCell& cell);
  // No more cells: reading starts from the first.
  std::expected<void, std::string> finish();
  // The next cell; false after the last.
  std::expected<bool, std::string> next(std::uint32_t& row, std::uint32_t& col, ExcelCell& cell);

private:
  std::expected<void, std::string> flush();
  std::expected<bool, std::string> fill(std::size_t wanted);

  std::string buffer_;      // cells not yet in the file, or read from it and not yet taken
  std::size_t read_at_ = 0;  // the next byte of buffer_ to take
  int fd_ = -1;              // the temporary file, once the cells outgrew memory
};

}  // namespace kx
