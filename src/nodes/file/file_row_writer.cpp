/*
 * Writes one row to a file target in the format the settings name, and counts it. write_file_row
 * leaves the choice of writer to write_row_arm, where the order of the tests matters: raw output
 * wins over any format, and a JSON array is what remains when nothing else matches.
 */
#include "nodes/file/file_row_writer.hpp"

#include "nodes/row_rendering.hpp"
#include "nodes/file/xlsx_sheet_writer.hpp"
#include "nodes/file/xml_record_writer.hpp"

namespace kx {
namespace {

std::expected<void, std::string> write_row_arm(FileTarget& target, const Row& row,
                                               std::span<const std::string> columns, ColumnHints& hints,
                                               const FileSinkSettings& settings) {
  if (settings.raw) return write_raw_row(target, row, settings);
  const std::string& format = settings.format;
  if (format == "csv" || format == "tsv") return write_delimited_row(target, row, columns, hints, settings);
  if (format == "excel") return write_xlsx_row(target, row, columns, settings);

  // Declared outside the branch because columns is only a view and must not outlive the names it
  // points to. Without a mapping, each row brings its own sorted names.
  std::vector<std::string> own_names;
  if (settings.mapping.entries.empty()) {
    own_names = sorted_column_names(row);
    columns = own_names;
  }
  if (format == "xml") return write_xml_record(target, row, columns, settings);
  if (format == "jsonl" || settings.json_lines) return write_json_lines_row(target, row, columns, settings);
  return write_json_array_row(target, row, columns, settings);
}

}  // namespace

std::expected<void, std::string> write_file_row(FileTarget& target, const Row& row,
                                                std::span<const std::string> columns, ColumnHints& hints,
                                                const FileSinkSettings& settings) {
  auto written = write_row_arm(target, row, columns, hints, settings);
  // A failed write leaves the count as it was.
  if (written) target.rows += 1;
  return written;
}

}  // namespace kx
