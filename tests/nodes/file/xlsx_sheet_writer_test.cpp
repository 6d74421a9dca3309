/*
 * Writes rows through the file writer into .xlsx files inside a WriterFolder and judges the result
 * from three sides: the cells the workbook reader gives back, the raw XML members of the zip, and
 * the rows a Python script prints through openpyxl. Most tests make a whole file with write_file
 * and then read it. The ones about opening, the row limit and an abandoned run hold the file
 * target themselves, so that they can see an error at open, move its row counter or drop it
 * unfinished. Sheet row 0 is the header unless writeHeader is off, so data row i is found at i +
 * 1.
 */
#include "nodes/file/xlsx_sheet_writer.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <limits>

#include "nodes/file/file_writer_test_support.hpp"
#include "support/command_output.hpp"
#include "nodes/file/workbook_read_back.hpp"
#include "nodes/file/xlsx_workbook.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace xlsx_sheet_writer_test {

using test::cell_at;
using test::file_bytes;
using test::make_row;
using test::settings_of;
using test::write_file;
using test::WriterFolder;

// The value is lo divided by ten to the power of scale: 1250 with scale 2 is 12.50, which the
// typed-cell test expects back as the float 12.5.
Decimal decimal_12_50() {
  Decimal d;
  d.lo = 1250;
  d.scale = 2;
  return d;
}

// Checks first that the workbook holds exactly this one sheet, then lets read_back_sheet open the
// file again for the cells. If the file can't be opened, the failure is recorded and an empty
// result comes back. Callers therefore assert the row count before they use cell_at, whose at()
// throws for a row that isn't there.
test::SheetCells read_back(const std::string& path, const std::string& sheet) {
  auto book = open_workbook(path);
  EXPECT_TRUE(book.has_value()) << book.error();
  if (book) {
    EXPECT_EQ(workbook_sheet_names(**book), std::vector<std::string>{sheet});
  }
  return test::read_back_sheet(path, sheet);
}

// Gives the unpacked bytes of one archive member, or an empty string when the archive or the
// member can't be opened.
std::string zip_member(const std::string& path, const char* member) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return {};
  std::string out;
  zip_stat_t st;
  // zip_stat reports the uncompressed size, so the string can be sized once before zip_fread fills
  // it.
  if (zip_stat(z, member, 0, &st) == 0) {
    if (zip_file_t* f = zip_fopen(z, member, 0)) {
      out.resize(st.size);
      zip_fread(f, out.data(), st.size);
      zip_fclose(f);
    }
  }
  zip_close(z);
  return out;
}

TEST(XlsxSheet, ValuesBecomeTypedCellsUnderTheHeader) {
  WriterFolder dir;
  const auto s = settings_of(Json{{"format", "excel"}, {"sheetName", "Data"}});
  // The first row names all six columns and so fixes their places from i at 0 to n at 5. The
  // second row has only f and t, which must land in columns 1 and 4 and not move left.
  const std::vector<Row> rows = {
      make_row({{"i", Value{std::int64_t{7}}}, {"f", Value{2.5}}, {"d", Value{decimal_12_50()}},
                {"b", Value{true}}, {"t", Value{DateTime{"2024-05-31T10:00:00"}}}, {"n", Value{Null{}}}}),
      make_row({{"f", Value{1.25}}, {"t", Value{std::string("x")}}}),
  };
  auto written = write_file(s, dir.file("o.xlsx"), rows);
  ASSERT_TRUE(written.has_value()) << written.error();
  // The count covers data rows only: 2 here, while the sheet read back below has 3 rows with its
  // header.
  EXPECT_EQ(written->rows, 2u);
  EXPECT_EQ(written->bytes, file_bytes(dir.file("o.xlsx")).size());
  const test::SheetCells r = read_back(dir.file("o.xlsx"), "Data");
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.extent.first_row, 0u);
  EXPECT_EQ(cell_at(r, 0, 0).text, "i");
  EXPECT_EQ(cell_at(r, 0, 5).text, "n");
  // Integers are stored as number cells; the reader may give a whole number back as Int.
  ASSERT_TRUE(cell_at(r, 1, 0).kind == CellKind::Int || cell_at(r, 1, 0).kind == CellKind::Float);
  EXPECT_DOUBLE_EQ(cell_at(r, 1, 0).kind == CellKind::Int ? static_cast<double>(cell_at(r, 1, 0).int_value)
                                                      : cell_at(r, 1, 0).number,
                   7.0);
  EXPECT_EQ(cell_at(r, 1, 1).kind, CellKind::Float);
  EXPECT_DOUBLE_EQ(cell_at(r, 1, 1).number, 2.5);
  EXPECT_EQ(cell_at(r, 1, 2).kind, CellKind::Float);
  EXPECT_DOUBLE_EQ(cell_at(r, 1, 2).number, 12.5);
  EXPECT_EQ(cell_at(r, 1, 3).kind, CellKind::Bool);
  EXPECT_TRUE(cell_at(r, 1, 3).flag);
  EXPECT_EQ(cell_at(r, 1, 4).kind, CellKind::String);
  // A DateTime is kept as its own text in a string cell, not turned into an Excel date number.
  EXPECT_EQ(cell_at(r, 1, 4).text, "2024-05-31T10:00:00");
  EXPECT_EQ(cell_at(r, 1, 5).kind, CellKind::Empty);
  // The second row lacks i, d, b and n: those cells stay empty, the others keep their columns.
  EXPECT_EQ(cell_at(r, 2, 0).kind, CellKind::Empty);
  EXPECT_DOUBLE_EQ(cell_at(r, 2, 1).number, 1.25);
  EXPECT_EQ(cell_at(r, 2, 4).text, "x");
}

// Valid UTF-8 made only of characters that XML 1.0 documents may hold.
bool only_xml_characters(std::string_view text) {
  // Checked before the loop so that utf8_next only meets complete sequences.
  if (!utf8_is_valid(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = utf8_next(text, i);
    i += c.length;
    // The gaps between the ranges are what gets refused: 0x01 is below 0x20 and is not tab, line
    // feed or carriage return, surrogates lie between 0xD7FF and 0xE000, and 0xFFFE and 0xFFFF lie
    // above 0xFFFD.
    const bool allowed = c.code == 0x9 || c.code == 0xA || c.code == 0xD || (c.code >= 0x20 && c.code <= 0xD7FF) ||
                         (c.code >= 0xE000 && c.code <= 0xFFFD) || c.code >= 0x10000;
    if (!allowed) return false;
  }
  return true;
}

TEST(XlsxSheet, TextsReadBackByteForByte) {
  struct Case {
    std::string text;
    std::string read_back;
  };
  // Text that merely looks like an _xHHHH_ escape must stay as it is: _x0041_ may not come back as
  // "A". The explicit length 3 keeps the zero byte, which would otherwise end the string after
  // "a". Only the last case changes: the lone \xFF and the cut sequence \xE2\x82 each become one
  // U+FFFD.
  const Case cases[] = {
      {"_x0041_", "_x0041_"},
      {"_x005F_x0041__xab12_", "_x005F_x0041__xab12_"},
      {"_X0041_ _x41_ _x00G1_", "_X0041_ _x41_ _x00G1_"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\x01\x1F cr\r tab\t lf\n", "\x01\x1F cr\r tab\t lf\n"},
      {"  spaced  ", "  spaced  "},
      {"non-characters \xEF\xBF\xBE\xEF\xBF\xBF", "non-characters \xEF\xBF\xBE\xEF\xBF\xBF"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 <&>\"", "caf\xC3\xA9 \xF0\x9F\x98\x80 <&>\""},
      {"byte \xFF and cut \xE2\x82", "byte \xEF\xBF\xBD and cut \xEF\xBF\xBD"},
  };
  WriterFolder dir;
  std::vector<Row> rows;
  // The column name carries an escape lookalike and a bad byte too, so the header cell is put
  // through the same treatment as the values.
  for (const Case& c : cases) rows.push_back(make_row({{"t_x0041_\xFF", Value{c.text}}}));
  ASSERT_TRUE(write_file(settings_of(Json{{"format", "excel"}}), dir.file("t.xlsx"), rows).has_value());
  // Reading back alone would not show whether control characters went into the XML raw, so the
  // sheet's own bytes are checked as well.
  EXPECT_TRUE(only_xml_characters(zip_member(dir.file("t.xlsx"), "xl/worksheets/sheet1.xml")));
  const test::SheetCells r = read_back(dir.file("t.xlsx"), "Sheet1");
  ASSERT_EQ(r.rows.size(), std::size(cases) + 1);
  EXPECT_EQ(cell_at(r, 0, 0).text, "t_x0041_\xEF\xBF\xBD");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cell_at(r, i + 1, 0).kind, CellKind::String) << i;
    EXPECT_EQ(cell_at(r, i + 1, 0).text, cases[i].read_back) << i;
  }
}

// What an independent reader (openpyxl, the Debian package, in a full load that
// checks the sheet) makes of the workbook's first sheet: one line per row, each
// cell's Python repr joined by "|"; the reader's error otherwise.
std::string openpyxl_rows(const std::string& path) {
  // The script stands in double quotes on the shell line, so it uses only single quotes inside.
  // After -c the path becomes sys.argv[1]. Because of 2>&1 a Python traceback ends up in the
  // returned text and shows in a failed comparison.
  const std::string script =
      "import sys, openpyxl\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "for row in wb.worksheets[0].iter_rows(values_only=True):\n"
      "    print('|'.join(repr(v) for v in row))\n";
  return test::command_output("/usr/bin/python3 -c \"" + script + "\" '" + path + "' 2>&1");
}

TEST(XlsxSheet, NonFiniteNumbersLeaveTheirCellsEmpty) {
  WriterFolder dir;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Row> rows;
  // Three values that a number cell can't hold, then 1.5 as the control. The text beside each
  // shows that only the number is left out and the row itself stays.
  for (double f : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1.5})
    rows.push_back(make_row({{"f", Value{f}}, {"t", Value{std::string("x")}}}));
  ASSERT_TRUE(write_file(settings_of(Json{{"format", "excel"}}), dir.file("nan.xlsx"), rows).has_value());
  // None is openpyxl's value for an empty cell. This also proves that a reader other than the
  // project's own can load the file.
  EXPECT_EQ(openpyxl_rows(dir.file("nan.xlsx")), "'f'|'t'\nNone|'x'\nNone|'x'\nNone|'x'\n1.5|'x'\n");
  const test::SheetCells r = read_back(dir.file("nan.xlsx"), "Sheet1");
  ASSERT_EQ(r.rows.size(), 5u);
  for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(cell_at(r, i, 0).kind, CellKind::Empty) << i;
}

// With the header off, the only data row takes sheet row 0, with no blank line left above it. The
// setting is given as the text "false", not as a Json boolean.
TEST(XlsxSheet, WithoutHeaderTheFirstRowGoesToSheetRowZero) {
  WriterFolder dir;
  const auto s = settings_of(Json{{"format", "excel"}, {"writeHeader", "false"}});
  ASSERT_TRUE(write_file(s, dir.file("n.xlsx"), {make_row({{"a", Value{std::string("v")}}})}).has_value());
  const test::SheetCells r = read_back(dir.file("n.xlsx"), "Sheet1");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.extent.first_row, 0u);
  EXPECT_EQ(cell_at(r, 0, 0).text, "v");
}

// "colored" gives a bold font plus its colours, an unknown style falls back to bold without the
// colour, and "none" leaves out bold altogether.
TEST(XlsxSheet, HeaderStyles) {
  WriterFolder dir;
  const std::vector<Row> rows = {make_row({{"a", Value{std::int64_t{1}}}})};
  ASSERT_TRUE(write_file(settings_of(Json{{"format", "excel"}, {"headerStyle", "colored"}}), dir.file("c.xlsx"), rows).has_value());
  const std::string colored = zip_member(dir.file("c.xlsx"), "xl/styles.xml");
  EXPECT_NE(colored.find("FF1F4E79"), std::string::npos);
  EXPECT_NE(colored.find("FFFFFFFF"), std::string::npos);
  EXPECT_NE(colored.find("<b/>"), std::string::npos);
  ASSERT_TRUE(write_file(settings_of(Json{{"format", "excel"}, {"headerStyle", "whatever"}}), dir.file("b.xlsx"), rows).has_value());
  const std::string bold = zip_member(dir.file("b.xlsx"), "xl/styles.xml");
  EXPECT_NE(bold.find("<b/>"), std::string::npos);
  EXPECT_EQ(bold.find("1F4E79"), std::string::npos);
  ASSERT_TRUE(write_file(settings_of(Json{{"format", "excel"}, {"headerStyle", "none"}}), dir.file("p.xlsx"), rows).has_value());
  EXPECT_EQ(zip_member(dir.file("p.xlsx"), "xl/styles.xml").find("<b/>"), std::string::npos);
}

TEST(XlsxSheet, InvalidSheetNameFailsAtOpenAndLeavesNoFile) {
  WriterFolder dir;
  // The colon makes the name invalid. The error has to come from opening, before any row is
  // written, and in both modes the folder must still be empty afterwards.
  for (const char* mode : {"overwrite", "new"}) {
    auto target = open_file_target(settings_of(Json{{"format", "excel"}, {"sheetName", "a:b"}, {"mode", mode}}),
                                   dir.file("bad.xlsx"));
    ASSERT_FALSE(target.has_value());
    EXPECT_TRUE(target.error().starts_with("invalid sheet name 'a:b': ")) << target.error();
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(XlsxSheet, RowLimitRefusesTheRowAfterTheLastSheetRow) {
  WriterFolder dir;
  const auto s = settings_of(Json{{"format", "excel"}});
  auto target = open_file_target(s, dir.file("full.xlsx"));
  ASSERT_TRUE(target.has_value()) << target.error();
  ColumnHints hints;
  const std::vector<std::string> cols = {"a"};
  ASSERT_TRUE(write_file_row(*target, make_row({{"a", Value{std::int64_t{1}}}}), cols, hints, s).has_value());
  // Moves the counter to the last zero-based row, 1048575, rather than writing over a million
  // rows. The next write still fits and brings the counter to kXlsxMaxRows; the one after that is
  // refused.
  target->next_sheet_row = kXlsxMaxRows - 1;
  ASSERT_TRUE(write_file_row(*target, make_row({{"a", Value{std::int64_t{2}}}}), cols, hints, s).has_value());
  auto refused = write_file_row(*target, make_row({{"a", Value{std::int64_t{3}}}}), cols, hints, s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Excel holds at most 1048576 rows per sheet: use CSV or partition the output");
  // Only the two accepted rows count, since the jump moved next_sheet_row alone. The refused row
  // changes neither counter.
  EXPECT_EQ(target->rows, 2u);
  EXPECT_EQ(target->next_sheet_row, kXlsxMaxRows);
}

TEST(XlsxSheet, OverwrittenWorkbookSurvivesAFailedRun) {
  WriterFolder dir;
  const std::string path = dir.write("keep.xlsx", "previous");
  {
    // The target is destroyed at the closing brace without having been finished, as when a run
    // fails midway. The old content must survive, and no second file may remain beside it.
    auto target = open_file_target(settings_of(Json{{"format", "excel"}}), path);
    ASSERT_TRUE(target.has_value());
  }
  EXPECT_EQ(file_bytes(path), "previous");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.xlsx"});
}

TEST(XlsxSheet, RowOnATextTargetIsRefused) {
  WriterFolder dir;
  const auto csv = settings_of(Json::object());
  auto target = open_file_target(csv, dir.file("t.csv"));
  ASSERT_TRUE(target.has_value());
  const std::vector<std::string> cols = {"a"};
  // Calls the Excel row writer directly with Excel settings on a target that was opened as text:
  // the target's own kind decides, and the mismatch comes back as an error.
  auto refused = write_xlsx_row(*target, make_row({{"a", Value{std::int64_t{1}}}}), cols, settings_of(Json{{"format", "excel"}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "internal: Excel row on a text file");
}

}  // namespace
}  // namespace kx
