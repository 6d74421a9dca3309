/*
 * Checks how workbooks become rows: column names, cell types, ranges, limits and error texts. The
 * tests write a workbook to a temporary folder, through libxlsxwriter for ordinary files or libzip
 * for hand-made XML, then read it back through read_rows and look at the status, rows and
 * warnings. A few call the cell conversion functions or the sheet read-back helper directly. The
 * tests on size limits build large or far-spread sheets, and the heaviest of them run in a child
 * process with capped memory, which reports through its exit code and stderr.
 */
#include "nodes/file/excel_file_reader.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>

#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/file/workbook_read_back.hpp"

namespace kx {
namespace excel_file_reader_test {

using test::columns_of;
using test::options_for;
using test::read_rows;
using test::TempFolder;
using test::text_of;

using Names = std::vector<std::string>;

// A workbook as a spreadsheet program writes it: shared strings, styles, several sheets.
std::string write_typed_workbook(const TempFolder& tmp) {
  // The wanted sheet comes second, so a reader that ignores the sheet name gets the Summary sheet
  // instead and fails the tests that ask for data.
  const std::string path = (tmp.path / "typed.xlsx").string();
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* first = workbook_add_worksheet(wb, "Summary");
  worksheet_write_string(first, 0, 0, "only", nullptr);
  lxw_worksheet* data = workbook_add_worksheet(wb, "data");
  lxw_format* date_format = workbook_add_format(wb);
  format_set_num_format(date_format, "yyyy-mm-dd");
  lxw_format* stamp_format = workbook_add_format(wb);
  format_set_num_format(stamp_format, "dd/mm/yyyy hh:mm:ss");
  // The header row holds the awkward names: a number, which becomes the name 2024, the same name
  // twice, and a lone space, which counts as no name and gives way to col_3.
  worksheet_write_number(data, 0, 0, 2024, nullptr);
  worksheet_write_string(data, 0, 1, "Name", nullptr);
  worksheet_write_string(data, 0, 2, "Name", nullptr);
  worksheet_write_string(data, 0, 3, " ", nullptr);
  worksheet_write_number(data, 1, 0, 3.0, nullptr);
  worksheet_write_number(data, 1, 1, 3.5, nullptr);
  worksheet_write_number(data, 1, 2, 1e16, nullptr);
  worksheet_write_boolean(data, 1, 3, 1, nullptr);
  lxw_datetime midnight = {2024, 5, 31, 0, 0, 0};
  lxw_datetime afternoon = {2024, 5, 31, 14, 5, 9.5};
  // Row index 2 is skipped on purpose, to leave a gap between the two data rows. The fourth column
  // gets no cell here, so it must read as null.
  worksheet_write_datetime(data, 3, 0, &midnight, date_format);
  worksheet_write_datetime(data, 3, 1, &afternoon, stamp_format);
  worksheet_write_string(data, 3, 2, "text", nullptr);
  // Closing is what writes the file and frees the workbook with its sheets and formats, so the
  // path is of no use to a reader before this call.
  workbook_close(wb);
  return path;
}

// A workbook put together entry by entry, for cell kinds a writer library won't make.
constexpr const char* kTwoStyles = "<styleSheet><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"22\"/></cellXfs></styleSheet>";

// Builds the smallest package the tests need: the workbook, its relationships, the styles and one
// sheet named S. The sheet XML goes in unescaped between the sheetData tags, so callers pass
// complete row elements. With the default styles, a cell marked s="1" takes the second format,
// which the tests expect to read as a date and time. Shared strings get an entry only when their
// XML is not empty.
std::string write_raw_workbook(const TempFolder& tmp, const std::string& name, const std::string& sheet_xml,
                               bool date1904 = false, const std::string& shared_strings_xml = {},
                               const std::string& styles_xml = kTwoStyles) {
  const std::string path = (tmp.path / name).string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  auto add = [&](const char* entry, std::string text) {
    // libzip reads a source when the archive is closed, long after this lambda's text is gone, so
    // the bytes need a copy of their own. The last argument of zip_source_buffer hands that copy
    // to libzip, which releases it with free; it must therefore come from malloc and not from new.
    auto* copy = static_cast<char*>(std::malloc(text.size()));
    std::memcpy(copy, text.data(), text.size());
    zip_source_t* src = zip_source_buffer(z, copy, text.size(), 1);
    zip_file_add(z, entry, src, ZIP_FL_OVERWRITE);
  };
  add("xl/workbook.xml",
      std::string("<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">") +
          (date1904 ? "<workbookPr date1904=\"1\"/>" : "") + "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  add("xl/_rels/workbook.xml.rels",
      "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  add("xl/styles.xml", styles_xml);
  add("xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_xml + "</sheetData></worksheet>");
  if (!shared_strings_xml.empty()) add("xl/sharedStrings.xml", shared_strings_xml);
  zip_close(z);
  return path;
}

// Shared strings of `size` bytes, made while the archive is written, so that a
// large entry needs no large buffer: "<sst>", then one long string item repeated.
struct RepeatedStrings {
  static constexpr std::string_view kHead = "<sst>";
  // One item takes 4016 bytes: 7 of opening tags, 4000 letters and 9 of closing tags. The long run
  // of one letter is what lets deflate pack it so tightly.
  const std::string unit = "<si><t>" + std::string(4000, 'a') + "</t></si>";
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  zip_error_t error{};

  // Copies the bytes from `pos` on; returns how many.
  std::uint64_t fill(char* out, std::uint64_t len) {
    std::uint64_t done = 0;
    // pos stays at or below size, so the subtraction cannot wrap. At the end it gives 0, and a
    // read that returns 0 bytes tells libzip that the data is over.
    len = std::min(len, size - pos);
    while (done < len) {
      // The position alone decides which bytes come next, so a read may stop and resume anywhere.
      // With a head of 5 bytes and a unit of 4016, position 4020 is the last byte of the first
      // item, and position 4021 gives (4021 - 5) % 4016 = 0, the start of the second.
      const std::string_view part = pos < kHead.size() ? kHead.substr(pos)
                                                        : std::string_view(unit).substr((pos - kHead.size()) % unit.size());
      const std::uint64_t n = std::min<std::uint64_t>(part.size(), len - done);
      std::memcpy(out + done, part.data(), n);
      done += n;
      pos += n;
    }
    return done;
  }
  // libzip drives the source through this one function, with the command saying what it wants and
  // state carrying the object. It has to be static to fit the plain function pointer that libzip
  // takes.
  static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<RepeatedStrings*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        // Opening starts again from the first byte, so the source gives the same data if libzip
        // opens it more than once.
        self->pos = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return static_cast<zip_int64_t>(self->fill(static_cast<char*>(data), len));
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // The valid bits tell libzip which fields to believe; without ZIP_STAT_SIZE the size set
        // above them would be ignored. The return value is the number of bytes filled in.
        st->size = self->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, len);
      case ZIP_SOURCE_FREE:
        // The source owns the object from its creation on, and this is the place where it ends.
        // Whoever made it must not delete it as well.
        delete self;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        // libzip asks for this bitmap to learn which commands it may send. A command added to the
        // switch has to be listed here too, before the -1 that ends the list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

// A one-cell workbook whose shared strings unpack to `bytes` bytes (the XML is
// left unclosed: the reader must refuse it before it parses it).
std::string write_packed_strings_workbook(const TempFolder& tmp, const std::string& name, std::uint64_t bytes) {
  // The cell refers to shared string 0, so the workbook needs the table. The base file is written
  // without one, then reopened to receive the generated entry.
  const std::string path = write_raw_workbook(tmp, name, "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>");
  int err = 0;
  zip_t* z = zip_open(path.c_str(), 0, &err);
  EXPECT_NE(z, nullptr);
  auto* state = new RepeatedStrings;
  // The size has to be set before the archive is closed, since that is when libzip asks for it and
  // pulls the bytes. From zip_source_function on, the state belongs to the source.
  state->size = bytes;
  zip_error_init(&state->error);
  zip_source_t* src = zip_source_function(z, &RepeatedStrings::callback, state);
  const zip_int64_t index = zip_file_add(z, "xl/sharedStrings.xml", src, ZIP_FL_OVERWRITE);
  // Deflate at its highest level packs the repeated items to far less than a hundredth of their
  // size, which the tests on the unpacking ratio rely on. Stored without compression, the entry
  // would pass that check and take its full size on disk.
  zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  EXPECT_EQ(zip_close(z), 0);
  return path;
}

// Cells at the first and the last position a sheet has: A1 and XFD1048576.
std::string write_far_corners_workbook(const TempFolder& tmp, const std::string& name) {
  // Two cells span 16384 columns by 1048576 rows, about 17 billion positions. A reader that
  // allocates the rectangle between them cannot finish.
  return write_raw_workbook(tmp, name,
                            "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                            "<row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>");
}

FileReadOptions excel_options(bool header = true) {
  auto o = options_for("xlsx");
  // Without a header the columns are named by position, col_0 onwards, and the first row of the
  // range counts as data.
  o.has_header = header;
  return o;
}

TEST(ExcelReader, TypedCellsFromANamedSheet) {
  TempFolder tmp;
  auto o = excel_options();
  o.sheet_name = "data";
  auto r = read_rows(write_typed_workbook(tmp), o);
  ASSERT_TRUE(r.status.has_value()) << r.status.error();
  ASSERT_EQ(r.rows.size(), 2u);  // the empty sheet row is left out
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"2024", "Name", "Name_2", "col_3"}));
  EXPECT_EQ(r.warnings, (Names{"columns with the same name in the header, renamed: Name \xE2\x86\x92 Name_2"}));
  // The typed form carries the kind along with the value, so an integer 3 and a float 3 do not
  // compare equal. The whole number 3.0 must arrive as an integer, while 1e16, though whole as
  // well, is past the range where doubles hold integers exactly and stays a float.
  EXPECT_EQ(test::typed(*row_get(r.rows[0], "2024")), test::typed(Value{std::int64_t{3}}));
  EXPECT_EQ(test::typed(*row_get(r.rows[0], "Name")), test::typed(Value{3.5}));
  EXPECT_EQ(test::typed(*row_get(r.rows[0], "Name_2")), test::typed(Value{1e16}));
  EXPECT_EQ(test::typed(*row_get(r.rows[0], "col_3")), test::typed(Value{true}));
  // The two cells fall on the same day: the one at midnight has no fraction and reads as a Date,
  // while the other keeps its time down to the half second.
  EXPECT_EQ(test::typed(*row_get(r.rows[1], "2024")), test::typed(Value{Date{"2024-05-31"}}));
  EXPECT_EQ(test::typed(*row_get(r.rows[1], "Name")), test::typed(Value{DateTime{"2024-05-31 14:05:09.500"}}));
  EXPECT_EQ(test::typed(*row_get(r.rows[1], "Name_2")), test::typed(Value{std::string("text")}));
  EXPECT_EQ(text_of(r.rows[1], "col_3"), "<null>");
}

TEST(ExcelReader, FirstSheetByDefaultAndSheetNotFound) {
  TempFolder tmp;
  const std::string path = write_typed_workbook(tmp);
  auto first = read_rows(path, excel_options(false));
  ASSERT_TRUE(first.status.has_value());
  ASSERT_EQ(first.rows.size(), 1u);
  EXPECT_EQ(text_of(first.rows[0], "col_0"), "only");

  auto o = excel_options();
  // Differs from the sheet data only in its capital letter, which shows that names are matched
  // with regard to case. The error lists the sheets in workbook order.
  o.sheet_name = "Data";
  auto missing = read_rows(path, o);
  ASSERT_FALSE(missing.status.has_value());
  EXPECT_EQ(missing.status.error(), "sheet 'Data' not found. Available: Summary, data");
}

TEST(ExcelReader, RangeStartsAtTheFirstUsedCell) {
  TempFolder tmp;
  const std::string path = write_raw_workbook(
      tmp, "c3.xlsx",
      "<row r=\"3\"><c r=\"C3\" t=\"inlineStr\"><is><t>a</t></is></c><c r=\"D3\"><v>1</v></c></row>"
      "<row r=\"4\"><c r=\"C4\" t=\"inlineStr\"><is><r><t>b</t></r><r><t>c</t></r></is></c></row>"
      "<row r=\"6\"><c r=\"D6\" t=\"e\"><v>#DIV/0!</v></c></row>"
      "<row r=\"7\"><c r=\"C7\" t=\"d\"><v>2024-01-02T03:04:05</v></c><c r=\"D7\" t=\"d\"><v>PT1H</v></c></row>"
      "<row r=\"8\"><c r=\"C8\" s=\"1\"><v>45443.5</v></c><c r=\"D8\" t=\"str\"><v>f</v></c></row>");
  // The range starts at C3, so column C becomes col_0 and D becomes col_1. Rows 3, 4, 6, 7 and 8
  // give five results: row 5 is not in the sheet and is left out, while row 6 stays because it has
  // a cell, even though that cell is an error. The two text runs in C4 join into one string. In
  // row 7 the ISO date becomes a DateTime, but PT1H is a duration and stays text.
  auto r = read_rows(path, excel_options(false));
  ASSERT_TRUE(r.status.has_value()) << r.status.error();
  ASSERT_EQ(r.rows.size(), 5u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"col_0", "col_1"}));
  EXPECT_EQ(text_of(r.rows[0], "col_0"), "a");
  EXPECT_EQ(text_of(r.rows[1], "col_0"), "bc");
  EXPECT_EQ(text_of(r.rows[1], "col_1"), "<null>");
  EXPECT_EQ(text_of(r.rows[2], "col_0"), "<null>");  // error cell: a row of nulls
  EXPECT_EQ(text_of(r.rows[2], "col_1"), "<null>");
  EXPECT_EQ(test::typed(*row_get(r.rows[3], "col_0")), test::typed(Value{DateTime{"2024-01-02T03:04:05"}}));
  EXPECT_EQ(test::typed(*row_get(r.rows[3], "col_1")), test::typed(Value{std::string("PT1H")}));
  EXPECT_EQ(test::typed(*row_get(r.rows[4], "col_0")), test::typed(Value{DateTime{"2024-05-31 12:00:00"}}));

  auto o = excel_options(false);
  // The start row counts from 1 at the first row of the range, not of the sheet. Row 3 is number
  // 1, so 2 begins at row 4 and leaves rows 4, 6, 7 and 8.
  o.start_row = 2;
  auto from_second = read_rows(path, o);
  ASSERT_EQ(from_second.rows.size(), 4u);
  EXPECT_EQ(text_of(from_second.rows[0], "col_0"), "bc");
}

// A number reads as its format shows it: a time of day (below one day) as its
// time, an elapsed time as hours past 24, a date as a Date or DateTime.
TEST(ExcelReader, NumbersReadAsTheirFormatShowsThem) {
  struct Case {
    std::string format;  // a format code, or "#" and a built-in format id
    std::string value;
    std::string typed;
  };
  // Serials count days: 0.000694444444444444 is 1/1440 of a day, one minute, and 1.5 under an
  // elapsed-hours format is 36 hours. The value matters as well as the format: 0.5 under h:mm:ss
  // is a time of day, but 45443.5 under the same format is a full DateTime. The number formats
  // among them hold letters that look like date codes, in a colour, a quoted literal or an
  // exponent, and must not turn the cell into a date.
  const Case cases[] = {
      {"h:mm:ss", "0.5", "String 12:00:00"},
      {"h:mm AM/PM", "0.75", "String 18:00:00"},
      {"mm:ss", "0.000694444444444444", "String 00:01:00"},
      {"hh:mm:ss.000", "0.5000005787037037", "String 12:00:00.050"},
      {"h:mm:ss", "0", "String 00:00:00"},
      {"h:mm:ss", "45443.5", "DateTime 2024-05-31 12:00:00"},
      {"[h]:mm:ss", "1.5", "String 36:00:00"},
      {"[mm]:ss", "-0.25", "String -06:00:00"},
      {"yyyy-mm-dd", "45443", "Date 2024-05-31"},
      {"d/m/yyyy h:mm", "45443.25", "DateTime 2024-05-31 06:00:00"},
      {"mmm", "45443", "Date 2024-05-31"},
      {"[Red][<0]0.00;0.00", "2.5", "Float 2.5"},
      {"\"h\"0", "3", "Int 3"},
      {"0.00E+00", "0.5", "Float 0.5"},
      {"#21", "0.25", "String 06:00:00"},
      {"#46", "2", "String 48:00:00"},
      {"#14", "45443", "Date 2024-05-31"},
  };
  // Style 0 is a plain format that no cell uses, so case i takes style i + 1 and stands in row i +
  // 1. The three strings grow together in one loop and must stay in step.
  std::string formats, xfs = "<xf numFmtId=\"0\"/>", rows;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Custom formats take ids from 164 up, clear of the built-in ones. A case that starts with #
    // names a built-in id instead and gets no numFmt entry, so the reader has to know that format
    // by itself.
    std::string id = std::to_string(164 + i);
    if (cases[i].format.starts_with('#')) {
      id = cases[i].format.substr(1);
    } else {
      std::string code;
      // The code goes into a double-quoted XML attribute, where a quote would end the value and a
      // less-than sign is not allowed. A new case with an ampersand would need escaping here too.
      for (char c : cases[i].format) code += c == '"' ? std::string("&quot;") : c == '<' ? std::string("&lt;") : std::string(1, c);
      formats += "<numFmt numFmtId=\"" + id + "\" formatCode=\"" + code + "\"/>";
    }
    xfs += "<xf numFmtId=\"" + id + "\"/>";
    const std::string n = std::to_string(i + 1);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" s=\"" + std::to_string(i + 1) + "\"><v>" + cases[i].value + "</v></c></row>";
  }
  TempFolder tmp;
  const std::string path = write_raw_workbook(tmp, "formats.xlsx", rows, false, {},
                                              "<styleSheet><numFmts>" + formats + "</numFmts><cellXfs>" + xfs +
                                                  "</cellXfs></styleSheet>");
  auto r = read_rows(path, excel_options(false));
  ASSERT_TRUE(r.status.has_value()) << r.status.error();
  ASSERT_EQ(r.rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(test::typed(*row_get(r.rows[i], "col_0")), cases[i].typed) << cases[i].format << " " << cases[i].value;
}

// A sheet that cannot be read whole fails before any row is handed over.
TEST(ExcelReader, UnreadableSheetsFailBeforeAnyRow) {
  std::string good_rows;
  // Fifty good rows come before the fault, so a reader that hands rows over as it parses would
  // already have delivered some when it meets the error.
  for (int n = 1; n <= 50; ++n) good_rows += "<row r=\"" + std::to_string(n) + "\"><c r=\"A" + std::to_string(n) + "\"><v>1</v></c></row>";
  struct Case {
    std::string name;
    std::string sheet;  // the whole worksheet entry
    std::string error;
  };
  // Two cases break the XML, by an early end and by a wrong closing tag. The other three are
  // well-formed but wrong in content: row 7 after row 50, a shared string index in a workbook
  // without shared strings, and a reference to row 0, while rows count from 1.
  const Case cases[] = {
      {"cut", "<worksheet><sheetData>" + good_rows + "<row r=\"51\"><c r=\"A51\"><v>1",
       "'xl/worksheets/sheet1.xml' in the workbook is not valid XML: no element found at line 1, column "},
      {"bad", "<worksheet><sheetData>" + good_rows + "<row r=\"51\"><c r=\"A51\"><v>1</c></row></sheetData></worksheet>",
       "'xl/worksheets/sheet1.xml' in the workbook is not valid XML: mismatched tag at line 1, column "},
      {"order", "<worksheet><sheetData>" + good_rows + "<row r=\"7\"><c r=\"B7\"><v>1</v></c></row></sheetData></worksheet>",
       "the rows are out of order: row 7 comes after row 50"},
      {"string", "<worksheet><sheetData>" + good_rows + "<row r=\"51\"><c r=\"A51\" t=\"s\"><v>3</v></c></row></sheetData></worksheet>",
       "shared string 3 is missing"},
      {"ref", "<worksheet><sheetData>" + good_rows + "<row r=\"51\"><c r=\"A0\"><v>1</v></c></row></sheetData></worksheet>",
       "bad cell reference 'A0'"},
  };
  TempFolder tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The helper would wrap the sheet in closing tags and so mend the case that is cut short. An
    // empty sheet is written first, and its entry is then replaced by the exact bytes of the case.
    const std::string path = write_raw_workbook(tmp, c.name + ".xlsx", "");
    int err = 0;
    zip_t* z = zip_open(path.c_str(), 0, &err);
    ASSERT_NE(z, nullptr);
    // The final 0 leaves the buffer with the case, which outlives the close that reads it, so no
    // copy is needed.
    zip_source_t* src = zip_source_buffer(z, c.sheet.data(), c.sheet.size(), 0);
    zip_file_add(z, "xl/worksheets/sheet1.xml", src, ZIP_FL_OVERWRITE);
    ASSERT_EQ(zip_close(z), 0);
    auto r = read_rows(path, excel_options(false));
    ASSERT_FALSE(r.status.has_value());
    EXPECT_TRUE(r.rows.empty());
    // Compared as a prefix because the XML errors go on with a column number that depends on the
    // length of the rows before the fault.
    EXPECT_TRUE(r.status.error().starts_with("cannot read the first sheet: " + c.error)) << r.status.error();
  }
}

TEST(ExcelReader, HeaderRowCountsEvenWhenEmpty) {
  TempFolder tmp;
  const std::string path = write_raw_workbook(tmp, "h.xlsx",
                                              "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                              "<row r=\"3\"><c r=\"A3\"><v>2</v></c><c r=\"B3\"><v>3</v></c></row>");
  auto o = excel_options();
  // Row 2 is absent from the XML but lies inside the range, so it serves as an empty header and
  // the names come from the positions. If the reader moved on to the next row that has cells, row
  // 3 would become the header and no data row would be left.
  o.start_row = 2;
  auto r = read_rows(path, o);
  ASSERT_TRUE(r.status.has_value());
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"col_0", "col_1"}));
}

TEST(ExcelReader, Workbook1904DatesAndLimit) {
  TempFolder tmp;
  const std::string path = write_raw_workbook(
      tmp, "d.xlsx", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c></row><row r=\"2\"><c r=\"A2\" s=\"1\"><v>1</v></c></row>",
      true);
  auto all = read_rows(path, excel_options(false));
  ASSERT_EQ(all.rows.size(), 2u);
  // In the 1904 system, serial 0 is the first of January 1904. The format shows a time as well,
  // yet a whole serial reads as a Date.
  EXPECT_EQ(test::typed(*row_get(all.rows[0], "col_0")), test::typed(Value{Date{"1904-01-01"}}));
  // A remaining count of 1 ends the reading after the first of the two rows.
  std::uint64_t remaining = 1;
  EXPECT_EQ(read_rows(path, excel_options(false), remaining).rows.size(), 1u);
}

TEST(ExcelReader, FieldsSchemaApplies) {
  TempFolder tmp;
  auto o = excel_options();
  o.sheet_name = "data";
  // The schema takes the column 2024, renames it to year and reads it as a string, so the number 3
  // arrives as text. Columns it does not list are dropped.
  o.fields = {FieldType{"year", "2024", "string", ""}};
  auto r = read_rows(write_typed_workbook(tmp), o);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(columns_of(r.rows.at(0)), (Names{"year"}));
  EXPECT_EQ(test::typed(*row_get(r.rows[0], "year")), test::typed(Value{std::string("3")}));
}

TEST(ExcelReader, RefusedAndUnreadableFiles) {
  TempFolder tmp;
  const std::string not_zip = tmp.write("plain.xlsx", "hello");
  struct Case {
    std::string path;
    std::string error;
  };
  // The four files have the same content, a single x, so only the extension can lead to the
  // different messages. The file plain.xlsx, by contrast, has an accepted extension and fails once
  // its content turns out not to be a workbook.
  const Case cases[] = {
      {tmp.write("old.xls", "x"), "cannot open Excel file '" + (tmp.path / "old.xls").string() +
                                      "': the legacy Excel 97-2003 workbook format (.xls) cannot be read; save the "
                                      "workbook as .xlsx and read that file"},
      {tmp.write("b.xlsb", "x"), "cannot open Excel file '" + (tmp.path / "b.xlsb").string() +
                                     "': the binary workbook format (.xlsb) cannot be read; save the workbook as "
                                     ".xlsx and read that file"},
      {tmp.write("o.ods", "x"), "cannot open Excel file '" + (tmp.path / "o.ods").string() +
                                    "': the OpenDocument spreadsheet format (.ods) cannot be read; save the workbook "
                                    "as .xlsx and read that file"},
      {tmp.write("what.dat", "x"), "cannot open Excel file '" + (tmp.path / "what.dat").string() +
                                       "': Cannot detect file format"},
  };
  for (const auto& c : cases) {
    auto r = read_rows(c.path, excel_options());
    ASSERT_FALSE(r.status.has_value()) << c.path;
    EXPECT_EQ(r.status.error(), c.error);
  }
  auto r = read_rows(not_zip, excel_options());
  ASSERT_FALSE(r.status.has_value());
  EXPECT_TRUE(r.status.error().starts_with("cannot open Excel file '" + not_zip + "': not an Office Open XML workbook"))
      << r.status.error();
}

TEST(ExcelReader, RowsAreSparseAndEndAtTheirLastCell) {
  TempFolder tmp;
  // D2 is written before B2 to show that the cells of a row come back in column order, whatever
  // their order in the XML.
  const std::string path = write_raw_workbook(tmp, "sparse.xlsx",
                                              "<row r=\"2\"><c r=\"D2\"><v>1</v></c><c r=\"B2\"><v>2</v></c></row>"
                                              "<row r=\"5\"><c r=\"C5\"><v>3</v></c></row>");
  const test::SheetCells sheet = test::read_back_sheet(path, "S");
  // Positions count from 0 here, so row 2 and column B are both 1. The extent runs from B2 to D5,
  // 3 columns by 4 rows, but counts just the 3 cells present.
  EXPECT_EQ(sheet.extent.first_row, 1u);
  EXPECT_EQ(sheet.extent.first_col, 1u);
  EXPECT_EQ(sheet.extent.width(), 3u);
  EXPECT_EQ(sheet.extent.height(), 4u);
  EXPECT_EQ(sheet.extent.cells, 3u);
  ASSERT_EQ(sheet.rows.size(), 2u);
  EXPECT_EQ(sheet.rows[0].row, 1u);
  // Cells run from the first column of the range to the last cell of the row, with gaps filled:
  // B2, an empty C2 and D2. Row 5 stops at C5 and so has two cells, an empty one for B and the 3.
  ASSERT_EQ(sheet.rows[0].cells.size(), 3u);
  EXPECT_EQ(sheet.rows[0].cells[0].int_value, 2);
  EXPECT_EQ(sheet.rows[0].cells[1].kind, CellKind::Empty);
  EXPECT_EQ(sheet.rows[0].cells[2].int_value, 1);
  EXPECT_EQ(sheet.rows[1].row, 4u);
  EXPECT_EQ(sheet.rows[1].cells.size(), 2u);

  // Rows without cells still count for startRow; short rows are filled with nulls.
  auto o = excel_options(false);
  // Counted from row 2, number 3 is row 4, which has no cells, so row 5 is the one result. If
  // empty rows did not count, the start would lie past the end and nothing would come back.
  o.start_row = 3;
  auto r = read_rows(path, o);
  ASSERT_TRUE(r.status.has_value()) << r.status.error();
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"col_0", "col_1", "col_2"}));
  EXPECT_EQ(text_of(r.rows[0], "col_1"), "3");
  EXPECT_EQ(text_of(r.rows[0], "col_2"), "<null>");
}

// 20 rows in column A and one cell at XFD21: 21 cells, each row 16384 columns wide.
std::string far_cell_sheet() {
  std::string rows;
  for (int n = 1; n <= 20; ++n) rows += "<row r=\"" + std::to_string(n) + "\"><c r=\"A" + std::to_string(n) + "\"><v>1</v></c></row>";
  return rows + "<row r=\"21\"><c r=\"XFD21\"><v>2</v></c></row>";
}

// The limit counts the cells that hold a value, not the rows times the width.
TEST(ExcelReader, TheCellLimitCountsTheCellsPresent) {
  TempFolder tmp;
  const std::string path = write_raw_workbook(tmp, "far.xlsx", far_cell_sheet());
  struct Case {
    std::uint64_t limit;
    bool reads;
  };
  // The limit is inclusive: 21 cells pass a limit of 21 and fail at 20. Counted as a rectangle the
  // sheet would be 21 times 16384, or 344064, and would fail in the first case as well.
  for (const Case c : {Case{21, true}, Case{20, false}, Case{1, false}}) {
    auto o = excel_options(false);
    o.max_sheet_cells = c.limit;
    auto r = read_rows(path, o);
    ASSERT_EQ(r.status.has_value(), c.reads) << c.limit;
    if (c.reads) {
      ASSERT_EQ(r.rows.size(), 21u);
      EXPECT_EQ(r.rows[0].values.size(), 16384u);
      EXPECT_EQ(text_of(r.rows[20], "col_16383"), "2");
      EXPECT_EQ(text_of(r.rows[20], "col_0"), "<null>");
      continue;
    }
    // Refused before any row is handed over.
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(r.status.error(), "cannot read the first sheet: sheet 'S' holds more than " + std::to_string(c.limit) +
                                    " cells: raise the limit with the setting maxSheetCells");
  }
}

// Letters that do not repeat, so that an entry of them packs as real texts do.
std::string letters(std::uint32_t& seed, std::size_t n) {
  std::string text;
  for (std::size_t k = 0; k < n; ++k) {
    // The seed is shared with the caller, so successive calls continue one sequence instead of
    // repeating the same text. Unsigned arithmetic wraps at 32 bits by definition, which keeps the
    // sequence the same on each run. The letter comes from the upper bits because the low bits of
    // such a generator repeat after a short cycle.
    seed = seed * 1103515245u + 12345u;
    text += static_cast<char>('a' + (seed >> 16) % 26);
  }
  return text;
}

// Over 4 MB of shared strings of every length up to 2999 bytes, empty ones
// included: each cell gets its own back, wherever the table keeps it.
TEST(ExcelReader, EverySharedStringReadsBack) {
  std::vector<std::string> texts;
  std::string strings = "<sst>", rows;
  std::uint32_t seed = 7;
  for (int i = 0; i < 3000; ++i) {
    // 7919 and 3000 share no factor, so the 3000 values of i give each length from 0 to 2999
    // exactly once, in scattered order: 0, 1919, 838 and so on. Together they make 4498500 bytes.
    // The largest product, 2999 times 7919, still fits an int.
    texts.push_back(letters(seed, static_cast<std::size_t>(i * 7919 % 3000)));
    strings += "<si><t>" + texts.back() + "</t></si>";
    const std::string n = std::to_string(i + 1);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(i) + "</v></c></row>";
  }
  TempFolder tmp;
  auto r = read_rows(write_raw_workbook(tmp, "table.xlsx", rows, false, strings + "</sst>"), excel_options(false));
  ASSERT_TRUE(r.status.has_value()) << r.status.error();
  // The first row holds nothing but the empty string, and it must still arrive as a row.
  ASSERT_EQ(r.rows.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Value* v = row_get(r.rows[i], "col_0");
    ASSERT_NE(v, nullptr);
    // An empty shared string is an empty text cell.
    EXPECT_EQ(texts[i].empty() ? "" : text_of(r.rows[i], "col_0"), texts[i]) << i;
  }
}

TEST(ExcelReader, SharedStringsBeyondTheirLimitAreRefused) {
  TempFolder tmp;
  std::string strings = "<sst>";
  std::uint32_t seed = 1;
  std::string last;
  for (int i = 0; i < 3000; ++i) {
    // 3000 strings of 1000 bytes make 3000000 bytes, between the two limits tried below: 2 MB is
    // 2097152 bytes and 4 MB is 4194304. The varied letters keep the entry from being refused for
    // its packing ratio first.
    last = letters(seed, 1000);
    strings += "<si><t>" + last + "</t></si>";
  }
  strings += "</sst>";
  // The one cell refers to the last string, so the second read passes only if the table was kept
  // to its end.
  const std::string path =
      write_raw_workbook(tmp, "strings.xlsx", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2999</v></c></row>", false, strings);
  auto o = excel_options(false);
  o.max_shared_string_bytes = std::uint64_t{2} << 20;
  auto refused = read_rows(path, o);
  ASSERT_FALSE(refused.status.has_value());
  EXPECT_EQ(refused.status.error(), "cannot open Excel file '" + path +
                                        "': the workbook's shared strings take more than 2 MB: raise the limit with "
                                        "the setting maxSharedStringsMb");
  o.max_shared_string_bytes = std::uint64_t{4} << 20;
  auto read = read_rows(path, o);
  ASSERT_TRUE(read.status.has_value()) << read.status.error();
  EXPECT_EQ(text_of(read.rows.at(0), "col_0"), last);
}

TEST(ExcelReader, EntryThatUnpacksBeyondTheRatioIsRefused) {
  TempFolder tmp;
  const std::string path = write_packed_strings_workbook(tmp, "ratio.xlsx", 4u << 20);
  auto r = read_rows(path, excel_options(false));
  ASSERT_FALSE(r.status.has_value());
  // The message ends with the packed size, which depends on the compression library, so just the
  // part before it is compared.
  EXPECT_TRUE(r.status.error().starts_with("cannot open Excel file '" + path +
                                           "': the workbook entry 'xl/sharedStrings.xml' unpacks to more than 100 "
                                           "times its packed size of "))
      << r.status.error();
}

// The hostile workbooks are read in a child process whose memory is capped, so
// that a reader that builds the whole rectangle or unpacks a whole entry fails
// instead of exhausting the machine. Under AddressSanitizer the address space
// cannot be capped (the sanitizer reserves terabytes up front and its heap grows
// inside that reservation), so the child, a fresh execution of this program,
// gets the sanitizer's own caps on resident memory and on one allocation.
std::string read_hostile_workbooks() {
  TempFolder tmp;
  // Faults are gathered as text because this runs in a child process, where the exit code and
  // stderr are what reach the parent. An empty string means that both workbooks behaved as
  // expected.
  std::string problems;
  auto sparse = read_rows(write_far_corners_workbook(tmp, "corners.xlsx"), excel_options(false));
  if (!sparse.status) {
    problems += "corners: " + sparse.status.error() + "\n";
  } else if (sparse.rows.size() != 2 || sparse.rows[0].values.size() != 16384 ||
             text_of(sparse.rows[0], "col_0") != "1" || text_of(sparse.rows[1], "col_16383") != "2" ||
             text_of(sparse.rows[1], "col_0") != "<null>") {
    problems += "corners: unexpected rows\n";
  }
  // 640 MiB of shared strings in a file of under 1 MB: read whole, they break the cap.
  const std::string bomb = write_packed_strings_workbook(tmp, "strings.xlsx", std::uint64_t{640} << 20);
  auto refused = read_rows(bomb, excel_options(false));
  // Being refused is not enough: the reason must be the packing ratio, since a failure of another
  // kind could mean that the entry had already been unpacked.
  if (refused.status || refused.status.error().find("unpacks to more than 100 times its packed size") == std::string::npos)
    problems += "strings: " + (refused.status ? std::string("read") : refused.status.error()) + "\n";
  return problems;
}

void run_under_memory_cap(std::uint64_t cap_mb) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  (void)cap_mb;  // AddressSanitizer: set through ASAN_OPTIONS by the parent; ThreadSanitizer: none
#else
  // The first number in statm is the size of the whole address space in pages. The cap is added to
  // it, so it bounds what the reading adds and not what the program had already mapped at the
  // start.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (cap_mb << 20);
  const rlimit capped{limit, limit};
  ::setrlimit(RLIMIT_AS, &capped);
#endif
  const std::string problems = read_hostile_workbooks();
  // Stderr is unbuffered, so the text gets out although _Exit flushes nothing. _Exit also skips
  // the exit handlers, and the temporary folder is already gone by now, since it belonged to the
  // function that has returned.
  std::fputs(problems.c_str(), stderr);
  std::_Exit(problems.empty() ? 0 : 1);
}

TEST(ExcelReader, HostileWorkbooksStayWithinAMemoryCap) {
  constexpr std::uint64_t kCapMb = 1024;
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh execution reads ASAN_OPTIONS anew
  const char* inherited = std::getenv("ASAN_OPTIONS");
  // The value is copied before setenv changes the variable, since the pointer from getenv may not
  // survive that.
  const std::string saved = inherited != nullptr ? inherited : "";
  // Options already set are kept, with the caps added after them. A single allocation may take at
  // most 512 MB, less than the 640 MB of unpacked strings, so one buffer for the whole entry ends
  // the child at once instead of yielding a null pointer.
  const std::string capped = (saved.empty() ? "" : saved + ":") + "hard_rss_limit_mb=" + std::to_string(kCapMb) +
                             ":max_allocation_size_mb=" + std::to_string(kCapMb / 2) + ":allocator_may_return_null=0";
  ::setenv("ASAN_OPTIONS", capped.c_str(), 1);
  // The child passes only with exit code 0 and nothing at all on stderr, which the pattern for an
  // empty text checks.
  EXPECT_EXIT(run_under_memory_cap(kCapMb), ::testing::ExitedWithCode(0), "^$");
  // The environment goes back to what it was for the tests that follow; a variable that was not
  // set is removed rather than left empty.
  if (inherited != nullptr) {
    ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
}

TEST(ExcelReader, CellTexts) {
  auto cell = [](CellKind kind, double number, std::string text = {}) {
    ExcelCell c;
    c.kind = kind;
    c.number = number;
    c.text = std::move(text);
    return c;
  };
  EXPECT_EQ(excel_cell_to_text(cell(CellKind::Float, 3.0), false), "3");
  EXPECT_EQ(excel_cell_to_text(cell(CellKind::Float, 2.25), false), "2.25");
  EXPECT_EQ(excel_cell_to_text(cell(CellKind::DateTimeSerial, 45443.0), false), "2024-05-31");
  // A serial below zero has no date, so the plain number is shown instead.
  EXPECT_EQ(excel_cell_to_text(cell(CellKind::DateTimeSerial, -1.5), false), "-1.5");
  EXPECT_EQ(excel_cell_to_text(cell(CellKind::TimeSerial, 0.5), false), "12:00:00");
  // An elapsed time goes on past a day: 1.25 days are 30 hours.
  EXPECT_EQ(excel_cell_to_text(cell(CellKind::DurationSerial, 1.25), false), "30:00:00");
  EXPECT_EQ(excel_cell_to_text(cell(CellKind::Error, 0, "#N/A"), false), "");
  // Header texts lose the spaces around them, and an empty cell is named after its position,
  // counted from 0.
  EXPECT_EQ(excel_header_names({cell(CellKind::String, 0, " id "), cell(CellKind::Empty, 0)}, false),
            (Names{"id", "col_1"}));
  // 9007199254740992 is 2 to the power 53, the first size at which neighbouring integers share one
  // double, so it stays a float. One less in size, here with a minus sign, is still exact and
  // becomes an integer.
  EXPECT_EQ(test::typed(excel_cell_value(cell(CellKind::Float, 9007199254740992.0), false)), test::typed(Value{9007199254740992.0}));
  EXPECT_EQ(test::typed(excel_cell_value(cell(CellKind::Float, -9007199254740991.0), false)), test::typed(Value{std::int64_t{-9007199254740991}}));
}

}  // namespace
}  // namespace kx
