// The workbook reader under the Excel file reader: Office Open XML workbooks
// (.xlsx, .xlsm, .xlam) read with libzip, expat and pugixml: sheet names in
// workbook order, one sheet row by row as typed cells (shared and inline
// strings, numbers, booleans, errors, ISO dates, and numbers whose number format
// is a date, a time of day or an elapsed time), and the calendar date of a date
// serial (1900 and 1904 date systems). Workbook kinds that no reader here
// understands (binary .xlsb, legacy .xls, OpenDocument .ods) are refused with a
// message naming the kind.
//
// A sheet is parsed once, as it unpacks from its archive entry, and never held
// whole: its cells wait for their rows to be handed over in a SheetCellSpill
// (1 MiB in memory, the rest in a temporary file), so memory holds one row, that
// buffer, the shared-strings table (within max_shared_string_bytes) and the
// styles. Every archive entry is unpacked under the caps of unpack_limits.hpp;
// the sheet and the shared strings, which are streamed, under its ratio cap only.
// A Workbook is used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/file/sheet_cell_spill.hpp"
#include "nodes/file/xlsx_cell.hpp"

namespace kx {

// What one workbook read may take. The defaults are the File Input's.
struct WorkbookLimits {
  std::uint64_t max_sheet_cells = 100'000'000;                       // cells holding a value, per sheet
  std::uint64_t max_shared_string_bytes = std::uint64_t{256} << 20;  // the table's text and index
};

// Where a sheet's cells lie: from its first used cell to its last used cell. A
// used cell is one that holds a value (a styled cell without one is not).
struct SheetExtent {
  std::uint64_t cells = 0;      // used cells; none: the other fields are 0
  std::uint32_t first_row = 0;  // 0-based sheet positions
  std::uint32_t last_row = 0;
  std::uint32_t first_col = 0;
  std::uint32_t last_col = 0;
  std::uint32_t width() const { return cells == 0 ? 0 : last_col - first_col + 1; }
  std::uint32_t height() const { return cells == 0 ? 0 : last_row - first_row + 1; }
};

// One sheet row that holds a used cell: its 0-based sheet position and its cells
// from the extent's first column up to its own last used cell (cells between
// are Empty). A later cell with the same reference replaces an earlier one.
struct SheetRow {
  std::uint32_t row = 0;
  std::vector<ExcelCell> cells;
};

// Takes one row (its cells may be moved from); false stops the reading.
using SheetRowVisitor = std::function<bool(SheetRow&)>;

struct Workbook;
struct WorkbookDeleter {
  void operator()(Workbook* workbook) const;
};
using WorkbookHandle = std::unique_ptr<Workbook, WorkbookDeleter>;

// Chooses the kind from the extension; other extensions are tried as each kind,
// with "Cannot detect file format" when none opens. Loads the shared strings,
// refused beyond limits.max_shared_string_bytes.
std::expected<WorkbookHandle, std::string> open_workbook(const std::string& path, const WorkbookLimits& limits = {});
const std::vector<std::string>& workbook_sheet_names(const Workbook& workbook);
bool workbook_uses_1904_dates(const Workbook& workbook);

// A sheet read through once: where its cells lie, and its used cells in order
// for read_scanned_sheet.
struct ScannedSheet {
  SheetExtent extent;
  SheetCellSpill cells;
};

// Parses the sheet as it unpacks, refusing one that cannot be read whole (not
// well-formed, rows out of order, a shared string missing, more used cells than
// limits.max_sheet_cells, counted as it goes) before any row is handed over.
std::expected<ScannedSheet, std::string> scan_workbook_sheet(Workbook& workbook, std::string_view sheet_name,
                                                             const WorkbookLimits& limits = {});
// Hands each row of the scanned sheet that holds a used cell to `visit`, in
// sheet order, placed by the sheet's extent. Once per scan.
std::expected<void, std::string> read_scanned_sheet(ScannedSheet& sheet, const SheetRowVisitor& visit);

struct CalendarDateTime {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  std::int64_t millis_of_day = 0;  // rounded to the millisecond
};
// None when the serial has no calendar date (negative, or beyond the year 9999).
// In the 1900 system serials below 60 are shifted by one day, so that serial 1 is
// 1900-01-01 despite the phantom 1900-02-29.
std::optional<CalendarDateTime> date_serial_to_calendar(double serial, bool date1904);

}  // namespace kx
