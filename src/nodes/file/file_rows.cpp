/*
 * Lowercases the format name and passes the call to the matching reader, whose result goes back
 * unchanged. No file is opened here, so path errors come from the readers. `remaining` goes by
 * reference into each reader, which lets one row budget run down over several calls.
 */
#include "nodes/file/file_rows.hpp"

#include "nodes/file/binary_file_reader.hpp"
#include "nodes/file/csv_reader.hpp"
#include "nodes/file/document_file_row.hpp"
#include "nodes/file/excel_file_reader.hpp"
#include "nodes/file/json_document_reader.hpp"
#include "nodes/file/json_lines_reader.hpp"
#include "nodes/file/text_line_reader.hpp"
#include "nodes/file/xml_file_reader.hpp"

namespace kx {

std::expected<void, std::string> read_file_rows(const std::string& path, const FileReadOptions& options,
                                                std::uint64_t& remaining, const RowSink& sink,
                                                ReadWarnings& warnings) {
  // A local copy is lowercased, so "CSV" matches "csv" while the error at the end still shows the
  // spelling the user chose.
  std::string f = options.format;
  for (char& c : f) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (f == "csv" || f == "tsv") return read_delimited(path, options, remaining, sink, warnings);
  if (f == "text" || f == "txt") return read_text_lines(path, options, remaining, sink);
  if (f == "jsonl" || f == "ndjson") return read_json_lines(path, options, remaining, sink);
  // Has to stand before the plain "json" and "xml" branches, which would otherwise take these
  // formats first and ignore `hand_over_documents`.
  if ((f == "json" || f == "xml") && options.hand_over_documents) {
    return hand_over_document_file(path, options, remaining, sink);
  }
  if (f == "json") return read_json_document(path, options, remaining, sink);
  if (f == "xml") return read_xml_content(path, options, remaining, sink);
  if (f == "binary" || f == "pdf_binary") return read_binary_file(path, options, remaining, sink, f == "pdf_binary");
  if (f == "excel" || f == "xlsx" || f == "xlsm" || f == "xlsb" || f == "xls" || f == "ods") {
    return read_excel_file(path, options, remaining, sink, warnings);
  }
  return std::unexpected("format '" + options.format + "' is not available");
}

}  // namespace kx
