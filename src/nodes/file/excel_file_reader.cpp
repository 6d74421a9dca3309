#include "nodes/file/excel_file_reader.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "nodes/file/csv_reader.hpp"
#include "nodes/file/file_field_types.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

constexpr double kTwoPow53 = 9007199254740992.0;

// "2024-05-31" at midnight (a Date), else "2024-05-31 14:05:09[.fff]" (a DateTime).
Value serial_value(double serial, bool date1904) {
  const auto c = date_serial_to_calendar(serial, date1904);
  if (!c) return Value{serial};
  std::string date = fmt::format("{:04}-{:02}-{:02}", c->year, c->month, c->day);
  if (c->millis_of_day == 0) return Value{Date{std::move(date)}};
  const std::int64_t ms = c->millis_of_day;
  std::string text = fmt::format("{} {:02}:{:02}:{:02}", date, ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60);
  if (ms % 1000 != 0) text += fmt::format(".{:03}", ms % 1000);
  return Value{DateTime{std::move(text)}};
}

// "12:00:00[.fff]" for a time of day; none at or beyond a day, or before 0.
std::optional<std::string> time_of_day_text(double serial) {
  if (!std::isfinite(serial) || serial < 0) return std::nullopt;
  const double ms = std::round(serial * 86400000.0);
  if (ms >= 86400000.0) return std::nullopt;
  const auto t = static_cast<std::int64_t>(ms);
  std::string text = fmt::format("{:02}:{:02}:{:02}", t / 3600000, (t / 60000) % 60, (t / 1000) % 60);
  if (t % 1000 != 0) text += fmt::format(".{:03}", t % 1000);
  return text;
}

// "36:00:00[.fff]": the hours of an elapsed time run past 24; a negative one is
// led by "-".
std::optional<std::string> duration_text(double serial) {
  if (!std::isfinite(serial) || std::fabs(serial) * 24 > 9e15) return std::nullopt;
  const double ms = std::round(std::fabs(serial) * 86400000.0);
  const auto t = static_cast<std::int64_t>(ms);
  std::string text = fmt::format("{}{:02}:{:02}:{:02}", serial < 0 && t != 0 ? "-" : "", t / 3600000,
                                 (t / 60000) % 60, (t / 1000) % 60);
  if (t % 1000 != 0) text += fmt::format(".{:03}", t % 1000);
  return text;
}

}  // namespace

// excel_cell_value, with the cell's text moved rather than copied.
Value take_cell_value(ExcelCell&& cell, bool date1904) {
  switch (cell.kind) {
    case CellKind::String:
    case CellKind::IsoDuration: return Value{std::move(cell.text)};
    case CellKind::IsoDateTime: return Value{DateTime{std::move(cell.text)}};
    default: return excel_cell_value(cell, date1904);
  }
}

Value excel_cell_value(const ExcelCell& cell, bool date1904) {
  switch (cell.kind) {
    case CellKind::Int:
      return Value{cell.int_value};
    case CellKind::Float:
      if (std::isfinite(cell.number) && std::trunc(cell.number) == cell.number && std::fabs(cell.number) < kTwoPow53) {
        return Value{static_cast<std::int64_t>(cell.number)};
      }
      return Value{cell.number};
    case CellKind::String:
    case CellKind::IsoDuration:
      return Value{cell.text};
    case CellKind::Bool:
      return Value{cell.flag};
    case CellKind::DateTimeSerial:
      return serial_value(cell.number, date1904);
    case CellKind::TimeSerial:
      // A time of day has no date; a serial with days keeps its date.
      if (auto text = time_of_day_text(cell.number)) return Value{std::move(*text)};
      return serial_value(cell.number, date1904);
    case CellKind::DurationSerial:
      if (auto text = duration_text(cell.number)) return Value{std::move(*text)};
      return Value{cell.number};
    case CellKind::IsoDateTime:
      return Value{DateTime{cell.text}};
    case CellKind::Error:
    case CellKind::Empty:
      break;
  }
  return Value{Null{}};
}

std::string excel_cell_to_text(const ExcelCell& cell, bool date1904) {
  switch (cell.kind) {
    case CellKind::Int:
      return std::to_string(cell.int_value);
    case CellKind::Float:
      return float_to_text(cell.number);
    case CellKind::Bool:
      return cell.flag ? "true" : "false";
    case CellKind::DateTimeSerial:
    case CellKind::TimeSerial:
    case CellKind::DurationSerial: {
      const Value v = excel_cell_value(cell, date1904);
      return std::holds_alternative<double>(v) ? float_to_text(cell.number) : value_to_text(v);
    }
    case CellKind::String:
    case CellKind::IsoDateTime:
    case CellKind::IsoDuration:
      return cell.text;
    case CellKind::Error:
    case CellKind::Empty:
      break;
  }
  return {};
}

std::vector<std::string> excel_header_names(const std::vector<ExcelCell>& cells, bool date1904) {
  std::vector<std::string> names;
  names.reserve(cells.size());
  for (std::size_t k = 0; k < cells.size(); ++k) {
    std::string text(trim_unicode_white_space(excel_cell_to_text(cells[k], date1904)));
    names.push_back(text.empty() ? "col_" + std::to_string(k) : std::move(text));
  }
  return names;
}

std::expected<void, std::string> read_excel_file(const std::string& path, const FileReadOptions& options,
                                                 std::uint64_t& remaining, const RowSink& sink,
                                                 ReadWarnings& warnings) {
  const WorkbookLimits limits{options.max_sheet_cells, options.max_shared_string_bytes};
  auto workbook = open_workbook(path, limits);
  if (!workbook) return std::unexpected("cannot open Excel file '" + path + "': " + workbook.error());
  const std::vector<std::string>& names = workbook_sheet_names(**workbook);
  std::string sheet;
  std::string failed_read;  // the message a failed read of the chosen sheet is wrapped in
  if (!options.sheet_name.empty()) {
    if (std::find(names.begin(), names.end(), options.sheet_name) == names.end()) {
      std::string available;
      for (const auto& n : names) available += (available.empty() ? "" : ", ") + n;
      return std::unexpected("sheet '" + options.sheet_name + "' not found. Available: " + available);
    }
    sheet = options.sheet_name;
    failed_read = "cannot read sheet '" + sheet + "': ";
  } else {
    if (names.empty()) return std::unexpected("'" + path + "' contains no sheets");
    sheet = names.front();
    failed_read = "cannot read the first sheet: ";
  }
  // The sheet is parsed through first, so that one that cannot be read is
  // refused before any row is handed over, and its extent is known.
  auto scanned = scan_workbook_sheet(**workbook, sheet, limits);
  if (!scanned) return std::unexpected(failed_read + scanned.error());
  const SheetExtent* extent = &scanned->extent;
  const bool date1904 = workbook_uses_1904_dates(**workbook);

  // Rows count from the extent's first row, whether they hold a cell or not.
  const std::uint64_t height = extent->height();
  const std::uint32_t width = extent->width();
  const std::uint64_t first_offset = std::min<std::uint64_t>(options.start_row - 1, height);
  if (options.has_header && first_offset >= height) return {};
  const std::uint64_t header_offset = first_offset;  // with a header
  const std::uint64_t data_offset = options.has_header ? first_offset + 1 : first_offset;

  std::vector<std::string> columns;
  SchemaRef schema;
  auto make_schema = [&](std::vector<ExcelCell> header_cells) {
    if (options.has_header) {
      // Every column of the extent is named here, so that duplicates are renamed
      // whether a name comes from a cell or stands for an empty one.
      header_cells.resize(width);
      RenamedHeaders renamed = rename_duplicate_headers(excel_header_names(header_cells, date1904));
      if (!renamed.replacements.empty()) warnings.push_back(duplicate_headers_warning(renamed.replacements));
      columns = std::move(renamed.names);
    }
    for (std::size_t k = columns.size(); k < width; ++k) columns.push_back("col_" + std::to_string(k));
    schema = schema_new(columns);
  };
  if (!options.has_header) make_schema({});

  FieldTypesPlan plan = field_types_plan(options.fields);
  auto visit = [&](SheetRow& sheet_row) {
    const std::uint64_t offset = sheet_row.row - extent->first_row;
    if (offset < first_offset) return true;
    if (!schema) {
      // The header row, or the first row past it when it holds no cell.
      if (offset == header_offset) {
        make_schema(std::move(sheet_row.cells));
        return true;
      }
      make_schema({});
    }
    if (offset < data_offset) return true;
    Row row;
    row.schema = schema;
    row.values.reserve(columns.size());
    for (ExcelCell& c : sheet_row.cells) row.values.push_back(take_cell_value(std::move(c), date1904));
    row.values.resize(columns.size(), Value{Null{}});
    return deliver_row(apply_field_types(std::move(row), plan), remaining, sink);
  };
  if (remaining == 0) return {};
  if (auto read = read_scanned_sheet(*scanned, visit); !read) return std::unexpected(failed_read + read.error());
  return {};
}

}  // namespace kx
