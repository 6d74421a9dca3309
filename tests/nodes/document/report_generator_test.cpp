// The report generator through the engine's dispatcher: the HTML page's structure
// and escaping, and the workbook read back with the project's workbook reader.
#include <gtest/gtest.h>

#include <fstream>

#include "nodes/document/report_page.hpp"
#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/file/workbook_read_back.hpp"
#include "nodes/file/xlsx_workbook.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"
#include "nodes/row_node_harness.hpp"
#include "engine/text/base64.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace report_generator_test {

// Runs the report node on a few rows and examines the single row it emits, whose "content" field
// holds either the HTML page or a workbook in base64. The sample rows and settings carry markup in
// nearly every text, so the page tests can search for what must not survive and for its escaped
// form. The workbook tests decode the content into a temporary file and compare the cells read
// back from it. The last test calls the formatting helpers directly.
const char* const kHostile = "<script>alert(\"x\")</script>";

// The rows cover three data-quality states: failed, repaired and Null. The amounts are an integer,
// a float and the text "n/a", so the column is mixed, which affects its total and its KPI card.
std::vector<Row> report_rows() {
  const Json dq = Json::parse(R"({"score":0.55,"valid":false,"level":"error","repaired":false,"issues":[
      {"field":"city","severity":"error","message":"<script>bad(\"city\")</script>","repaired":false}]})");
  const Json dq_repaired = Json::parse(R"({"score":0.9,"valid":true,"level":"ok","repaired":true,"issues":[
      {"field":"amount","severity":"warn","message":"fixed","repaired":true,"action":"trim","original":" 70 "}]})");
  return {
      test::text_row({{"city", std::string(kHostile)}, {"amount", std::int64_t{150}}, {"_dq", dq}}),
      test::text_row({{"city", std::string("Roma \"centro\"")}, {"amount", 70.5}, {"_dq", dq_repaired}}),
      test::text_row({{"city", std::string("Milano")}, {"amount", std::string("n/a")}, {"_dq", Null{}}}),
  };
}

// The columns setting is a JSON text inside the props, not an array. The blank entries in
// kpiFields and the empty label of "amount" are there on purpose: the former must give no cards,
// the latter falls back to a heading made from the field's name.
Json report_props(const std::string& format, const std::string& template_id) {
  return Json{{"outputFormat", format},
              {"templateId", template_id},
              {"reportTitle", "Sales <Q1> & \"more\""},
              {"reportSubtitle", kHostile},
              {"filename", "sales"},
              {"colorTheme", "custom"},
              {"primaryColor", "red;}</style><script>x()</script>"},
              {"accentColor", "#ff8800"},
              {"locale", "it\"><script>l()</script>"},
              {"kpiFields", " amount , ,city,"},
              {"chartXField", "city"},
              {"chartYField", "amount"},
              {"columns", R"j([{"field":"city","label":"<b>City</b>","type":"text","total":"count",
                   "rules":[{"condition":"contains","value":"script","target":"cell","style":"danger","icon":"warning"}]},
                 {"field":"amount","label":"","type":"currency","total":"sum",
                   "rules":[{"condition":"gt","value":"100","target":"row","style":"custom","bgColor":"url(x)"},
                            {"condition":"gt","value":"50","target":"cell","style":"success"}]}])j"}};
}

// Runs the node on the rows through the dispatcher; gives its output row.
Row run_report(const Json& props, std::vector<Row> rows) {
  NodeCall call;
  call.ctx = test::node_context("report", "rep", props);
  call.node_type = "report_generator";
  call.inputs.emplace("input", test::ended_input(std::move(rows)));
  auto [tx, rx] = row_channel(4);
  call.outputs.emplace("output", std::move(tx));
  const NodeOutcome outcome = node_dispatch(std::move(call));
  EXPECT_TRUE(outcome) << outcome.error();
  auto out = test::drain_queued(rx);
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_EQ(out.size(), 1u);
  // An empty row instead of front() on an empty vector: the failure is already recorded, and the
  // caller's checks then see "<absent>".
  return out.empty() ? row_new() : std::move(out.front());
}

// The marker keeps a missing field distinct from one that holds an empty text, and shows up in the
// failure message.
std::string text_of(const Row& row, const char* field) {
  const Value* v = row_get(row, field);
  return v ? value_to_text(*v) : "<absent>";
}

TEST(ReportGenerator, PageIsSelfContainedAndEscapesEveryText) {
  // "mixed" puts the KPI cards, the chart and the detail table on one page, so a single run covers
  // all three.
  const Row out = run_report(report_props("html", "mixed"), report_rows());
  EXPECT_EQ(text_of(out, "content_type"), "text/html");
  EXPECT_EQ(text_of(out, "filename"), "sales.html");
  EXPECT_EQ(text_of(out, "row_count"), "3");
  EXPECT_EQ(text_of(out, "format"), "html");
  const std::string page = text_of(out, "content");
  // Writes the page to report.html in the folder named by the variable, to be looked at in a
  // browser. Without the variable nothing is written, and no check depends on it.
  if (const char* dir = std::getenv("KX_REPORT_PAGE_OUT")) std::ofstream(std::string(dir) + "/report.html") << page;

  // No markup, script or fetch of data or settings survives: only the page's own tags.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // "<b>" could only come from the label of the city column, and "url(" below only from the
  // bgColor of the row rule.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);
  // The locale lands inside the lang attribute, so its quote must be escaped as well, or it would
  // close the attribute early.
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"it&quot;&gt;&lt;script&gt;l()&lt;/script&gt;\">"));
  EXPECT_NE(page.find("<title>Sales &lt;Q1&gt; &amp; &quot;more&quot;</title>"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</div></div></body></html>"));
  // The custom primary colour is no "#" colour: the theme's stands; the accent is taken.
  EXPECT_NE(page.find(".rh{padding:22px 28px;background:#1a3a6a;"), std::string::npos);
  EXPECT_NE(page.find("border-bottom:2px solid #ff8800\">&lt;b&gt;City&lt;/b&gt;</th>"), std::string::npos);
  // Detail table: escaped cell with its rule icon and data-quality badge, the row rule, the DTS column.
  EXPECT_NE(page.find("\xE2\x9A\xA0 &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;<span "
                      "title=\"&lt;script&gt;bad(&quot;city&quot;)&lt;/script&gt;\""),
            std::string::npos);
  // The rule targets the row and asks for more than 100: of the two numeric amounts 150 passes and
  // 70.5 does not.
  EXPECT_NE(page.find("<tr style=\"background:#fff0f0;color:#c0392b;border-top:2px solid #e74c3c;\">"),
            std::string::npos);
  // The original value is shown as JSON text with its quotes, which makes the blanks around 70
  // visible.
  EXPECT_NE(page.find("title=\"Repaired: fixed (was: &quot; 70 &quot;) \xE2\x86\x92 trim\""), std::string::npos);
  // The score is shown as a percentage, 0.55 as 55%; a repaired row has a star after its own.
  EXPECT_NE(page.find(">55%</span>"), std::string::npos);
  EXPECT_NE(page.find(">90% \xE2\x9C\xA6</span>"), std::string::npos);
  // The locale is not exactly "it": English number formats.
  EXPECT_NE(page.find(">$150.00</td>"), std::string::npos);
  // 150 + 70.5 = 220.5; the text "n/a" adds nothing to the sum and does not prevent it.
  EXPECT_NE(page.find(">220.50</td>"), std::string::npos);  // currency total: "sum" written plainly
  // KPI cards: the numeric field mixes a text, so both cards count distinct values.
  EXPECT_NE(page.find(">Unique values: 3</div>"), std::string::npos);
  // Chart: title and labels escaped, labels cut before escaping.
  EXPECT_NE(page.find(">amount by city</div><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"680\""), std::string::npos);
  // Nine characters and the ellipsis remain of each label. Cutting after the escaping would count
  // "&lt;" as four characters and could split an entity.
  EXPECT_NE(page.find(">&lt;script&gt;a\xE2\x80\xA6</text>"), std::string::npos);
  EXPECT_NE(page.find(">Roma &quot;cen\xE2\x80\xA6</text>"), std::string::npos);
}

TEST(ReportGenerator, TextsThatAreNotUtf8ShowAsReplacementCharacters) {
  // The repaired value was not UTF-8: it reaches the page as a JSON text holding the bytes.
  Json dq = Json::parse(R"({"score":0.9,"valid":true,"level":"ok","repaired":true,"issues":[
      {"field":"city","severity":"warn","message":"fixed","repaired":true,"action":"trim"}]})");
  dq["issues"][0]["original"] = "Mil\xFFno ";
  const Row out = run_report(
      report_props("html", "table"),
      {test::text_row({{"city", std::string("Mil\xFFno")}, {"amount", std::int64_t{5}}, {"_dq", dq}})});
  const std::string page = text_of(out, "content");
  EXPECT_TRUE(utf8_is_valid(page));
  // The single bad byte becomes one U+FFFD, the bytes EF BF BD, and the letters around it stay.
  // The check covers the tooltip, which takes the value from the issue, and the next one the cell,
  // which takes it from the row.
  EXPECT_NE(page.find("title=\"Repaired: fixed (was: &quot;Mil\xEF\xBF\xBDno &quot;) \xE2\x86\x92 trim\""),
            std::string::npos);
  EXPECT_NE(page.find(">Mil\xEF\xBF\xBDno<"), std::string::npos);
}

// Without rows even the chart templates draw no SVG, but the frame with its row count remains.
// "Table" differs from a template name in case only and still gives a page, as does the format
// "pdf".
TEST(ReportGenerator, TemplatesWithoutRowsKeepTheFrame) {
  for (const char* template_id : {"table", "summary", "bar_chart", "pie_chart", "line_chart", "mixed", "Table"}) {
    const std::string page = text_of(run_report(report_props("pdf", template_id), {}), "content");
    EXPECT_NE(page.find("<div>0 rows</div>"), std::string::npos) << template_id;
    EXPECT_EQ(page.find("<svg"), std::string::npos) << template_id;
  }
}

// The report's workbook read back with the workbook reader: one line per sheet row,
// each cell's text followed by "|".
std::vector<std::string> workbook_lines(const Row& out) {
  auto bytes = base64_decode(text_of(out, "content"));
  EXPECT_TRUE(bytes);
  if (!bytes) return {};
  // The folder must live until the last read of the file, so it is declared at function level and
  // not in an inner block.
  test::TempFolder tmp;
  const std::string path = (tmp.path / "report.xlsx").string();
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the reader opens it. Binary mode keeps the bytes unchanged on every platform.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                              static_cast<std::streamsize>(bytes->size()));
  auto workbook = open_workbook(path);
  EXPECT_TRUE(workbook) << workbook.error();
  if (!workbook) return {};
  EXPECT_EQ(workbook_sheet_names(**workbook), std::vector<std::string>{"Sheet1"});
  std::vector<std::string> cells;
  for (const SheetRow& row : test::read_back_sheet(path, "Sheet1").rows) {
    std::string line;
    // The cell kind picks the member that is read; a kind other than text, integer or float shows
    // as "-", so it cannot pass for an empty text.
    for (const ExcelCell& c : row.cells)
      line += (c.kind == CellKind::String  ? c.text
               : c.kind == CellKind::Int   ? std::to_string(c.int_value)
               : c.kind == CellKind::Float ? fmt::format("{}", c.number)
                                           : "-") +
              "|";
    cells.push_back(line);
  }
  return cells;
}

TEST(ReportGenerator, SpreadsheetReadsBackWithTheWorkbookReader) {
  const Row out = run_report(report_props("excel", "table"), report_rows());
  EXPECT_EQ(text_of(out, "content_type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(text_of(out, "filename"), "sales.xlsx");
  // The workbook holds the texts as they are, without HTML escaping. The empty label becomes
  // AMOUNT, and each amount keeps its own kind of cell, so "n/a" stays a text beside the numbers.
  EXPECT_EQ(workbook_lines(out), (std::vector<std::string>{"<b>City</b>|AMOUNT|", std::string(kHostile) + "|150|",
                                                           "Roma \"centro\"|70.5|", "Milano|n/a|"}));
}

TEST(ReportGenerator, SpreadsheetTextsReadBackByteForByte) {
  Json props = report_props("excel", "table");
  // In the xlsx format "_x0041_" is an escape for the letter A, so a text that really reads like
  // that must be escaped itself to come back unchanged, in the heading as well as in a cell.
  props["columns"] = R"([{"field":"city","label":"_x0041_","type":"text"}])";
  std::vector<Row> rows;
  // The length 3 is needed because the text holds a zero byte, at which a plain literal would end.
  for (const std::string& text : {std::string("_x0041_"), std::string("a\0b", 3), std::string("\xFF\r")})
    rows.push_back(test::text_row({{"city", text}}));
  // The zero byte and the carriage return survive the round trip. The lone byte FF is not UTF-8
  // and comes back as the replacement character.
  EXPECT_EQ(workbook_lines(run_report(props, std::move(rows))),
            (std::vector<std::string>{"_x0041_|", "_x0041_|", std::string("a\0b|", 4), "\xEF\xBF\xBD\r|"}));
}

TEST(ReportGenerator, NumbersLabelsAndFallbacks) {
  // Italian swaps the two separators of the English form; both round 1234567.891 to two decimals.
  EXPECT_EQ(format_report_number(1234567.891, "it", false, false), "1.234.567,89");
  EXPECT_EQ(format_report_number(1234567.891, "en", false, false), "1,234,567.89");
  // The euro sign follows the number, whereas the dollar sign goes in front, even before the
  // minus.
  EXPECT_EQ(format_report_number(-1500, "it", true, true), "-1.500,00 \xE2\x82\xAC");
  EXPECT_EQ(format_report_number(-1500, "en", true, true), "$-1,500.00");
  // Negative zero must not show its sign, and a whole number gets no decimals here, while 0.5 is
  // filled up to two.
  EXPECT_EQ(format_report_number(-0.0, "en", false, false), "0");
  EXPECT_EQ(format_report_number(0.5, "it", false, false), "0,50");
  // The ellipsis counts towards the limit: 4 leaves three letters and the mark.
  EXPECT_EQ(truncate_chars("abcdef", 4), "abc\xE2\x80\xA6");
  // Lengths are counted in characters, not bytes: two letters of two bytes each fit a limit of 2
  // uncut.
  EXPECT_EQ(truncate_chars("\xC3\xA0\xC3\xA0", 2), "\xC3\xA0\xC3\xA0");
  // Three, six or eight hex digits after "#" pass. Five digits do not, nor does a valid colour
  // with more text behind it, so nothing can follow the colour into the style.
  for (const char* colour : {"#abc", "#4a9eff", "#4a9eff80"}) EXPECT_TRUE(is_hex_colour(colour)) << colour;
  for (const char* colour : {"red", "#12345", "#ggg", "#4a9eff;x"}) EXPECT_FALSE(is_hex_colour(colour)) << colour;
}

}  // namespace
}  // namespace kx
