// The workbook reader on hostile workbooks. An input that starts like a zip archive
// is read as the file itself; any other input is a workbook's parts separated by NUL
// bytes (sheet, shared strings, styles, workbook; a missing part gets a plain one),
// zipped here, so the XML readers see the fuzzed text. Every sheet listed reads or
// fails with a message; no row is wider than its range; every cell converts to a
// value and a text; a date serial's calendar date is a real date.
#include <zip.h>

#include <string>
#include <vector>

#include "nodes/file/excel_file_reader.hpp"
#include "nodes/file/xlsx_workbook.hpp"
#include "fuzz_support.hpp"

namespace kx {
namespace {

constexpr std::string_view kWorkbook =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
constexpr std::string_view kRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)";

// Zips the parts into the scratch file.
std::string zip_parts(std::string_view in) {
  std::vector<std::string_view> parts;
  while (parts.size() < 4) {
    const std::size_t cut = in.find('\0');
    parts.push_back(in.substr(0, cut));
    if (cut == std::string_view::npos) break;
    in.remove_prefix(cut + 1);
  }
  const std::string path = fuzz::scratch_file("", ".xlsx");
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  KX_FUZZ_CHECK(zip != nullptr, "the scratch workbook can be written");
  auto add = [&](const char* name, std::string_view bytes) {
    zip_source_t* src = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = src ? zip_file_add(zip, name, src, ZIP_FL_OVERWRITE) : -1;
    KX_FUZZ_CHECK(index >= 0, "an entry can be added");
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);  // fast to write
  };
  add("xl/worksheets/sheet1.xml", parts[0]);
  if (parts.size() > 1) add("xl/sharedStrings.xml", parts[1]);
  if (parts.size() > 2) add("xl/styles.xml", parts[2]);
  add("xl/workbook.xml", parts.size() > 3 ? parts[3] : kWorkbook);
  add("xl/_rels/workbook.xml.rels", kRels);
  KX_FUZZ_CHECK(zip_close(zip) == 0, "the scratch workbook can be written");
  return path;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

void check_calendar(double serial, bool date1904) {
  const auto date = date_serial_to_calendar(serial, date1904);
  if (!date) return;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  KX_FUZZ_CHECK(date->year >= 1899 && date->year <= 9999, "a year of the calendar range");
  KX_FUZZ_CHECK(date->month >= 1 && date->month <= 12, "a month from 1 to 12");
  const unsigned days = kDays[date->month - 1] + (date->month == 2 && is_leap(date->year) ? 1 : 0);
  KX_FUZZ_CHECK(date->day >= 1 && date->day <= days, "a day of the month");
  KX_FUZZ_CHECK(date->millis_of_day >= 0 && date->millis_of_day < 86400000, "a time of day");
}

}  // namespace
}  // namespace kx

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  const std::string_view in = fuzz::as_text(data, size);
  const std::string path = in.starts_with("PK") ? fuzz::scratch_file(in, ".xlsx") : zip_parts(in);
  auto workbook = open_workbook(path);
  if (!workbook) {
    KX_FUZZ_CHECK(!workbook.error().empty(), "a refusal names its reason");
    return 0;
  }
  const bool date1904 = workbook_uses_1904_dates(**workbook);
  const std::vector<std::string> names = workbook_sheet_names(**workbook);
  for (std::size_t i = 0; i < names.size() && i < 4; ++i) {
    auto sheet = scan_workbook_sheet(**workbook, names[i]);
    if (!sheet) {
      KX_FUZZ_CHECK(!sheet.error().empty(), "a refusal names its reason");
      continue;
    }
    const SheetExtent extent = sheet->extent;
    bool first = true;
    std::uint32_t previous = 0;
    auto read = read_scanned_sheet(*sheet, [&](SheetRow& row) {
      KX_FUZZ_CHECK(row.cells.size() <= extent.width(), "no row is wider than the range");
      KX_FUZZ_CHECK(row.row >= extent.first_row && row.row <= extent.last_row, "every row lies inside the range");
      KX_FUZZ_CHECK(first || row.row > previous, "rows come in sheet order, each once");
      first = false;
      previous = row.row;
      for (const auto& cell : row.cells) {
        (void)excel_cell_value(cell, date1904);
        (void)excel_cell_to_text(cell, date1904);
        if (cell.kind == CellKind::DateTimeSerial) check_calendar(cell.number, date1904);
      }
      return true;
    });
    KX_FUZZ_CHECK(read.has_value(), "a scanned sheet reads");
  }
  return 0;
}
