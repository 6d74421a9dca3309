// The workbook reader under the Excel file reader: Office Open XML workbooks
// (.xlsx, .xlsm, .xlam) read with libzip and pugixml: sheet names in workbook
// order, one sheet as a sparse range of typed cells (shared and inline strings,
// numbers, booleans, errors, ISO dates, and numbers whose number format is a date
// or time), and the calendar date of a date serial (1900 and 1904 date
// systems). Workbook kinds that no reader here understands (binary .xlsb, legacy
// .xls, OpenDocument .ods) are refused with a message naming the kind.
// Every archive entry is unpacked under the caps of unpack_limits.hpp.
// A Workbook is used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

enum class CellKind : std::uint8_t { Empty, Int, Float, String, Bool, DateTimeSerial, IsoDateTime, IsoDuration, Error };

struct ExcelCell {
  CellKind kind = CellKind::Empty;
  std::int64_t int_value = 0;
  double number = 0;   // Float and DateTimeSerial
  std::string text;    // String, IsoDateTime, IsoDuration, Error
  bool flag = false;   // Bool
};

// The used range of a sheet, from its first used cell to its last used cell,
// kept sparse: only the rows that hold a cell, each only up to its last cell.
struct SheetRow {
  std::uint32_t offset = 0;       // rows after the range's first row
  std::vector<ExcelCell> cells;   // from the range's first column to this row's last cell
};

struct CellRange {
  std::uint32_t first_row = 0;  // 0-based sheet position of the range's corner
  std::uint32_t first_col = 0;
  std::uint32_t width = 0;      // columns from the first used to the last used
  std::uint32_t height = 0;     // rows from the first used to the last used
  std::vector<SheetRow> rows;   // in sheet order
};

// The most used cells one sheet may have, counted as the rows that hold a cell
// times the range's width: what a reader that gives every row all the range's
// columns holds.
inline constexpr std::uint64_t kMaxSheetCells = 10'000'000;

struct Workbook;
struct WorkbookDeleter {
  void operator()(Workbook* workbook) const;
};
using WorkbookHandle = std::unique_ptr<Workbook, WorkbookDeleter>;

// Chooses the kind from the extension; other extensions are tried as each kind,
// with "Cannot detect file format" when none opens.
std::expected<WorkbookHandle, std::string> open_workbook(const std::string& path);
const std::vector<std::string>& workbook_sheet_names(const Workbook& workbook);
// Fails with "sheet '{}' is too large: more than {} used cells" beyond kMaxSheetCells.
std::expected<CellRange, std::string> read_workbook_sheet(Workbook& workbook, std::string_view sheet_name);
bool workbook_uses_1904_dates(const Workbook& workbook);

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
