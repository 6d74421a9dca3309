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

}  // namespace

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
    case CellKind::DateTimeSerial: {
      const Value v = serial_value(cell.number, date1904);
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
  auto workbook = open_workbook(path);
  if (!workbook) return std::unexpected("cannot open Excel file '" + path + "': " + workbook.error());
  const std::vector<std::string>& names = workbook_sheet_names(**workbook);
  std::expected<CellRange, std::string> range;
  if (!options.sheet_name.empty()) {
    if (std::find(names.begin(), names.end(), options.sheet_name) == names.end()) {
      std::string available;
      for (const auto& n : names) available += (available.empty() ? "" : ", ") + n;
      return std::unexpected("sheet '" + options.sheet_name + "' not found. Available: " + available);
    }
    range = read_workbook_sheet(**workbook, options.sheet_name);
    if (!range) return std::unexpected("cannot read sheet '" + options.sheet_name + "': " + range.error());
  } else {
    if (names.empty()) return std::unexpected("'" + path + "' contains no sheets");
    range = read_workbook_sheet(**workbook, names.front());
    if (!range) return std::unexpected("cannot read the first sheet: " + range.error());
  }
  const bool date1904 = workbook_uses_1904_dates(**workbook);

  // Rows count from the range's first row, whether they hold a cell or not.
  const std::vector<SheetRow>& sheet_rows = range->rows;
  std::uint64_t next = std::min<std::uint64_t>(options.start_row - 1, range->height);
  auto first_at_or_after = [&](std::uint64_t offset) {
    return std::find_if(sheet_rows.begin(), sheet_rows.end(), [&](const SheetRow& r) { return r.offset >= offset; });
  };
  std::vector<std::string> header;
  if (options.has_header) {
    if (next >= range->height) return {};
    // Every column of the range is named here, so that duplicates are renamed
    // whether a name comes from a cell or stands for an empty one.
    const auto at = first_at_or_after(next);
    std::vector<ExcelCell> cells = at != sheet_rows.end() && at->offset == next ? at->cells : std::vector<ExcelCell>{};
    cells.resize(range->width);
    RenamedHeaders renamed = rename_duplicate_headers(excel_header_names(cells, date1904));
    if (!renamed.replacements.empty()) warnings.push_back(duplicate_headers_warning(renamed.replacements));
    header = std::move(renamed.names);
    ++next;
  }
  std::vector<std::string> columns = header;
  for (std::size_t k = columns.size(); k < range->width; ++k) columns.push_back("col_" + std::to_string(k));
  const SchemaRef schema = schema_new(columns);

  std::vector<Row> rows;
  for (auto at = first_at_or_after(next); at != sheet_rows.end(); ++at) {
    bool any = false;
    for (const ExcelCell& c : at->cells) any = any || c.kind != CellKind::Empty;
    if (!any) continue;
    Row row;
    row.schema = schema;
    row.values.reserve(columns.size());
    for (const ExcelCell& c : at->cells) row.values.push_back(excel_cell_value(c, date1904));
    row.values.resize(columns.size(), Value{Null{}});
    rows.push_back(std::move(row));
  }
  range->rows.clear();
  FieldTypesPlan plan = field_types_plan(options.fields);
  for (Row& row : rows) {
    if (!deliver_row(apply_field_types(std::move(row), plan), remaining, sink)) break;
  }
  return {};
}

}  // namespace kx
