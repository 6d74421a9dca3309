// Texts through the workbook writers and back through the workbook reader. The
// first byte picks the writer (even: the file sink's, odd: the report generator's);
// the rest is a column name and the column's texts, split at 0x1E, one text per
// row. Every text reads back byte for byte, except bytes that are not UTF-8, which
// read back as U+FFFD; an empty text reads back as no cell. Texts so long that
// their escaped form may pass the writer's cell limit are left out.
#include <map>
#include <string>
#include <vector>

#include "nodes/document/report_page.hpp"
#include "nodes/file/file_row_writer.hpp"
#include "nodes/file/file_sink_settings.hpp"
#include "nodes/file/xlsx_workbook.hpp"
#include "nodes/output_target.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/text/base64.hpp"
#include "engine/text/utf8.hpp"
#include "fuzz_support.hpp"

namespace kx {
namespace {

constexpr std::size_t kLongestText = 4000;  // seven bytes per escaped character stay below 32767

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t cut = text.find(sep);
    out.emplace_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return out;
    text.remove_prefix(cut + 1);
  }
}

std::vector<Row> rows_of(const std::string& column, const std::vector<std::string>& texts) {
  std::vector<Row> rows;
  for (const std::string& text : texts) {
    Row row = row_new();
    row_set(row, column, Value{text});
    rows.push_back(std::move(row));
  }
  return rows;
}

// The file sink's writer; the path of the written workbook.
std::string write_with_sink(const std::string& column, const std::vector<std::string>& texts) {
  auto spec = build_node_spec(Json{{"props", {{"format", "excel"}}}});
  KX_FUZZ_CHECK(spec.has_value(), "the sink's settings read");
  auto settings = read_file_sink_settings(*spec);
  KX_FUZZ_CHECK(settings.has_value(), "the sink's settings read");
  const std::string path = fuzz::scratch_file("", ".xlsx");
  auto target = open_file_target(*settings, path);
  KX_FUZZ_CHECK(target.has_value(), "the workbook opens");
  const std::vector<std::string> columns{column};
  ColumnHints hints;
  for (const Row& row : rows_of(column, texts))
    KX_FUZZ_CHECK(write_file_row(*target, row, columns, hints, *settings).has_value(), "every text is written");
  KX_FUZZ_CHECK(close_file_target(std::move(*target), *settings).has_value(), "the workbook is saved");
  return path;
}

// The report generator's writer; the path of the written workbook.
std::string write_with_report(const std::string& column, const std::vector<std::string>& texts) {
  ColumnConfig config;
  config.field = column;
  config.label = column;
  config.type = "text";
  const std::vector<ColumnConfig> columns{config};
  auto content = render_report_xlsx(rows_of(column, texts), columns, "_dq");
  KX_FUZZ_CHECK(content.has_value(), "the report's workbook is made");
  const auto bytes = base64_decode(*content);
  KX_FUZZ_CHECK(bytes.has_value(), "the report's workbook is Base64");
  return fuzz::scratch_file(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), ".xlsx");
}

// The text of the first column of each sheet row, by sheet row; a row without a
// cell there is absent.
std::map<std::uint32_t, std::string> first_column_texts(Workbook& workbook, const std::string& sheet_name) {
  auto sheet = scan_workbook_sheet(workbook, sheet_name);
  KX_FUZZ_CHECK(sheet.has_value(), "the written sheet reads");
  std::map<std::uint32_t, std::string> texts;
  const bool at_a = sheet->extent.first_col == 0;
  auto read = read_scanned_sheet(*sheet, [&](SheetRow& row) {
    if (!at_a || row.cells.empty()) return true;
    const ExcelCell& cell = row.cells.front();
    KX_FUZZ_CHECK(cell.kind == CellKind::String || cell.kind == CellKind::Empty, "a text reads back as a text");
    texts[row.row] = cell.text;
    return true;
  });
  KX_FUZZ_CHECK(read.has_value(), "the written sheet reads");
  return texts;
}

std::string text_at(const std::map<std::uint32_t, std::string>& texts, std::uint32_t sheet_row) {
  const auto found = texts.find(sheet_row);
  return found == texts.end() ? std::string() : found->second;
}

}  // namespace
}  // namespace kx

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  std::string_view in = fuzz::as_text(data, size);
  const bool report = fuzz::take_byte(in) % 2 == 1;
  std::vector<std::string> texts = split(in, '\x1e');
  for (const std::string& text : texts)
    if (text.size() > kLongestText) return 0;
  const std::string column = texts.front();
  texts.erase(texts.begin());
  // The report names an empty column after its field; the sink needs a name.
  if (column.empty()) return 0;

  const std::string path = report ? write_with_report(column, texts) : write_with_sink(column, texts);
  auto workbook = open_workbook(path);
  KX_FUZZ_CHECK(workbook.has_value(), "the written workbook opens");
  const std::vector<std::string> names = workbook_sheet_names(**workbook);
  KX_FUZZ_CHECK(names.size() == 1, "one sheet");
  const std::map<std::uint32_t, std::string> read = first_column_texts(**workbook, names.front());
  KX_FUZZ_CHECK(text_at(read, 0) == utf8_lossy(column), "the header reads back");
  for (std::size_t i = 0; i < texts.size(); ++i)
    KX_FUZZ_CHECK(text_at(read, static_cast<std::uint32_t>(i + 1)) == utf8_lossy(texts[i]),
                  "each text reads back byte for byte, U+FFFD for what is not UTF-8");
  return 0;
}
