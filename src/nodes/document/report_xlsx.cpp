// The report as an xlsx workbook: a heading row and one row per input row, saved
// through a private temporary file and returned as Base64 text. Non-finite
// numbers leave their cells empty.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "nodes/document/report_page.hpp"
#include "nodes/file/xlsx_cell_text.hpp"
#include "nodes/file/xlsx_number_cell.hpp"
#include "nodes/output_target.hpp"
#include "engine/values/value_text.hpp"
#include "engine/text/base64.hpp"

namespace kx {
namespace {

// The process id separates processes running at the same time and the atomic counter separates
// calls within one, so concurrent reports do not share a file name.
std::filesystem::path private_workbook_path() {
  static std::atomic<std::uint64_t> counter{0};
  return std::filesystem::temp_directory_path() /
         fmt::format("kx-report-{}-{}.xlsx", ::getpid(), counter.fetch_add(1));
}

// Deletes the file on every way out of the scope. The error_code overload reports failure instead
// of throwing, so a file that was never created does no harm.
struct RemoveFile {
  std::filesystem::path path;
  ~RemoveFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

std::expected<std::string, std::string> render_report_xlsx(const std::vector<Row>& rows,
                                                           const std::vector<ColumnConfig>& columns,
                                                           std::string_view dq_field) {
  const std::vector<ColumnConfig> effective = effective_columns(rows, columns, dq_field);
  // Declared before the workbook so that it is destroyed after it: on an early return the workbook
  // is released first and the file removed last.
  RemoveFile file{private_workbook_path()};
  std::unique_ptr<lxw_workbook, WorkbookFree> workbook(new_streaming_workbook(file.path.string(), {}));
  if (!workbook) return std::unexpected(std::string("xlsx save: cannot create the workbook"));
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), nullptr);
  if (!sheet) return std::unexpected(std::string("xlsx save: cannot add the worksheet"));
  // Checked before the loop because the cast to the narrower lxw_col_t could otherwise wrap and
  // write to the wrong column.
  if (effective.size() > LXW_COL_MAX)
    return std::unexpected(fmt::format("xlsx header: {}", lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)));
  for (std::size_t j = 0; j < effective.size(); ++j) {
    const lxw_error err =
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(j), xlsx_cell_text(column_label(effective[j])).c_str(), nullptr);
    if (err != LXW_NO_ERROR) return std::unexpected(fmt::format("xlsx header: {}", lxw_strerror(err)));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The heading occupies sheet row 0, so input row i goes to row i + 1 and the sheet holds
    // LXW_ROW_MAX - 1 input rows.
    if (i + 1 >= LXW_ROW_MAX) return std::unexpected(std::string(lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)));
    const auto r = static_cast<lxw_row_t>(i + 1);
    for (std::size_t j = 0; j < effective.size(); ++j) {
      const ColumnConfig& column = effective[j];
      const auto c = static_cast<lxw_col_t>(j);
      const Value* v = row_get(rows[i], column.field);
      lxw_error err = LXW_NO_ERROR;
      // The column type decides, not the value: an integer in a "text" column, which includes all
      // derived columns, is written as text.
      const std::optional<double> number =
          (column.type == "number" || column.type == "currency") ? numeric_value(v) : std::nullopt;
      // An empty string without a format makes the library write nothing, so the cell stays empty.
      if (!v || std::holds_alternative<Null>(*v)) err = worksheet_write_string(sheet, r, c, "", nullptr);
      else if (number) err = write_number_cell(sheet, r, c, *number, nullptr);
      else err = worksheet_write_string(sheet, r, c, xlsx_cell_text(value_to_text(*v)).c_str(), nullptr);
      if (err != LXW_NO_ERROR) return std::unexpected(std::string(lxw_strerror(err)));
    }
  }
  // release() gives up ownership, so the deleter does not run on the workbook as well. The file
  // can be read back only after this has succeeded.
  const auto saved = static_cast<lxw_error>(save_workbook(workbook.release()));
  if (saved != LXW_NO_ERROR) return std::unexpected(fmt::format("xlsx save: {}", lxw_strerror(saved)));
  std::ifstream in(file.path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("xlsx save: cannot read back '{}'", file.path.string()));
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return base64_encode(bytes);
}

}  // namespace kx
