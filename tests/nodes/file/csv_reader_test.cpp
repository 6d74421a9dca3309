/*
 * Checks reading of delimited text from the raw bytes of a file up to finished rows. Most tests
 * write a small file into a temporary folder or take a fixture, read it through read_rows, and
 * compare columns, values, status and warnings. Others go in at lower levels: split_csv_record for
 * one record, rename_duplicate_headers for names, read_file_rows for the sink, and open_csv_reader
 * with csv_next_row for pulling rows one at a time. A failed read is reported through the status,
 * while rows delivered before the failure stay in the result, so tests of failures look at both.
 */
#include "nodes/file/csv_reader.hpp"

#include <gtest/gtest.h>

#include "nodes/file/file_reader_test_support.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace csv_reader_test {

using test::columns_of;
using test::fixture_path;
using test::options_for;
using test::read_rows;
using test::TempFolder;
using test::text_of;

using Names = std::vector<std::string>;

// The fixture has two records whose quoted fields hold a comma, doubled quotes and a line break.
// None of these may end the field, and a doubled quote comes out as a single one.
TEST(CsvReader, QuotedFieldKeepsDelimiterQuoteAndLineBreak) {
  auto r = read_rows(fixture_path("quoted.csv"), options_for("csv"));
  ASSERT_TRUE(r.status.has_value()) << r.status.error();
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"id", "name", "note"}));
  EXPECT_EQ(text_of(r.rows[0], "name"), "Smith, John");
  EXPECT_EQ(text_of(r.rows[0], "note"), "said \"hi\"");
  EXPECT_EQ(text_of(r.rows[1], "name"), "multi\nline");
  EXPECT_EQ(text_of(r.rows[1], "note"), "plain");
  // With no declared fields nothing is converted: even an id made of digits stays a string.
  EXPECT_TRUE(std::holds_alternative<std::string>(*row_get(r.rows[0], "id")));
  EXPECT_TRUE(r.warnings.empty());
}

// A short record is filled with nulls up to the header's width. A value past the header gets a
// column named after its zero-based position, so the fourth value under a,b,c lands in col_3. Both
// kinds are counted in one warning for the whole file, not one per row.
TEST(CsvReader, RaggedRecordsAreFilledAndSummarised) {
  auto r = read_rows(fixture_path("ragged.csv"), options_for("csv"));
  ASSERT_TRUE(r.status.has_value());
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"a", "b", "c"}));
  EXPECT_EQ(text_of(r.rows[0], "c"), "<null>");
  EXPECT_EQ(columns_of(r.rows[1]), (Names{"a", "b", "c", "col_3"}));
  EXPECT_EQ(text_of(r.rows[1], "col_3"), "4");
  EXPECT_EQ(text_of(r.rows[2], "c"), "7");
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0],
            "1 row(s) with fewer values than the header (missing fields set to null), 1 with more (extra values "
            "in col_N) \xE2\x80\x94 first at data row 1");
}

// In x.csv the extra values sit at positions 3 and 4 and become col_3 and col_4, because a header
// called col_3_2 does not take the name col_3. In y.csv the extra value at position 2 would be
// col_2, which the header already uses, so it moves on to col_2_2 and the header's own value 2
// survives.
TEST(CsvReader, ExtraValuesNeverOverwriteAHeaderColumnOfTheSameName) {
  TempFolder tmp;
  auto r = read_rows(tmp.write("x.csv", "col_2,b,col_3_2\n1,2,3,4,5\n"), options_for("csv"));
  ASSERT_TRUE(r.status.has_value()) << r.status.error();
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"col_2", "b", "col_3_2", "col_3", "col_4"}));
  EXPECT_EQ(text_of(r.rows[0], "col_2"), "1");
  EXPECT_EQ(text_of(r.rows[0], "col_3_2"), "3");
  EXPECT_EQ(text_of(r.rows[0], "col_3"), "4");
  auto clash = read_rows(tmp.write("y.csv", "a,col_2\n1,2,3\n"), options_for("csv"));
  ASSERT_TRUE(clash.status.has_value());
  EXPECT_EQ(columns_of(clash.rows[0]), (Names{"a", "col_2", "col_2_2"}));
  EXPECT_EQ(text_of(clash.rows[0], "col_2"), "2");
  EXPECT_EQ(text_of(clash.rows[0], "col_2_2"), "3");
}

// Without a header the first line is data too, which makes four rows out of the file that gave
// three above. There is no declared width to compare with, so a record with four values just gains
// col_3 and no warning is raised.
TEST(CsvReader, WithoutHeaderColumnsAreNumberedAndNothingIsSummarised) {
  auto o = options_for("csv");
  o.has_header = false;
  auto r = read_rows(fixture_path("ragged.csv"), o);
  ASSERT_TRUE(r.status.has_value());
  ASSERT_EQ(r.rows.size(), 4u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"col_0", "col_1", "col_2"}));
  EXPECT_EQ(columns_of(r.rows[2]), (Names{"col_0", "col_1", "col_2", "col_3"}));
  EXPECT_TRUE(r.warnings.empty());
}

// An empty name is replaced by its position, here col_1, without a warning. A repeated name gets a
// number and is reported, since a later step that looks up the second id has to use id_2.
TEST(CsvReader, EmptyAndDuplicateHeaderNames) {
  TempFolder tmp;
  auto r = read_rows(tmp.write("h.csv", "id,,id\n1,2,3\n"), options_for("csv"));
  ASSERT_TRUE(r.status.has_value());
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"id", "col_1", "id_2"}));
  EXPECT_EQ(r.warnings, (Names{"columns with the same name in the header, renamed: id \xE2\x86\x92 id_2"}));
}

// The second a would become a_2, but the third column already has that name, so the search goes on
// to a_3. Names that come later in the header count as taken as well, and a_2 itself is left
// unchanged.
TEST(CsvReader, RenamedHeadersAvoidNamesAlreadyPresent) {
  auto renamed = rename_duplicate_headers({"a", "a", "a_2"});
  EXPECT_EQ(renamed.names, (Names{"a", "a_3", "a_2"}));
  EXPECT_EQ(renamed.replacements, (Names{"a \xE2\x86\x92 a_3"}));
}

// Covers the splitter alone, without a file. Spaces around an unquoted field are trimmed while
// those inside quotes stay. Text after a closing quote is kept, so 'x'  y gives x  y. A quote in
// the middle of an unquoted field is an ordinary character, and a trailing delimiter adds one
// empty field.
TEST(CsvReader, SplittingRules) {
  struct Case {
    std::string record;
    char32_t quote;
    std::optional<char32_t> escape;
    Names fields;
  };
  const Case cases[] = {
      {"'a ''b''', c", U'\'', U'\\', {"a 'b'", "c"}},
      {"  'x'  y,z", U'\'', U'\\', {"x  y", "z"}},
      {"'a\\'b'", U'\'', U'\\', {"a'b"}},
      {"'a\\\\b'", U'\'', U'\\', {"a\\b"}},
      {" a , b ,", U'"', U'\\', {"a", "b", ""}},
      {"ab\"c\",d", U'"', U'\\', {"ab\"c\"", "d"}},
      {"\" x \",  y ", U'"', std::nullopt, {" x ", "y"}},
      {"\"a\"\"b\"", U'"', U'"', {"a\"b"}},
  };
  for (const auto& c : cases) {
    CsvReader reader;
    reader.delimiter = ",";
    // utf8_append adds to the end, so the quote must be emptied first or the new character would
    // follow whatever a new reader already holds.
    reader.quote.clear();
    utf8_append(reader.quote, c.quote);
    // An escape equal to the quote is left unset. The last case still passes, because a doubled
    // quote inside a quoted field is read as one quote without help from an escape.
    if (c.escape && *c.escape != c.quote) utf8_append(reader.escape, *c.escape);
    std::vector<std::string> fields;
    EXPECT_TRUE(split_csv_record(c.record, reader, fields)) << c.record;
    EXPECT_EQ(fields, c.fields) << c.record;
  }
}

// The first field runs over three lines. The backslash before the first break is kept as plain
// text, and the doubled quotes that end one line and begin the next must not close the field. The
// unquoted x after it is still trimmed.
TEST(CsvReader, QuotedFieldSpansSeveralLines) {
  TempFolder tmp;
  auto r = read_rows(tmp.write("m.csv", "a,b\n\"one\\\ntwo \"\"\n\"\"three\", x \n\"end\"\n"), options_for("csv"));
  ASSERT_TRUE(r.status.has_value()) << r.status.error();
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(text_of(r.rows[0], "a"), "one\\\ntwo \"\n\"three");
  EXPECT_EQ(text_of(r.rows[0], "b"), "x");
  EXPECT_EQ(text_of(r.rows[1], "a"), "end");
  EXPECT_EQ(r.warnings.size(), 1u);  // the record "end" is short
}

// The open quote takes in the line break and the line after it, so the problem shows only when the
// input runs out. The read then fails instead of returning a record put together from the rest of
// the file.
TEST(CsvReader, UnterminatedQuoteFailsAtEndOfFile) {
  TempFolder tmp;
  auto r = read_rows(tmp.write("u.csv", "a,b\n1,\"open\nmore\n"), options_for("csv"));
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error(), "unterminated quoted field at the end of the file");
}

// skip_rows counts raw lines, blank ones included: junk and the empty line are the two skipped,
// and x,y becomes the header. If blank lines did not count, x,y would be skipped and 1,2 taken as
// the header. A comment may be indented, and lines of spaces alone are passed over, not reported
// as short records.
TEST(CsvReader, CommentBlankAndSkippedLines) {
  TempFolder tmp;
  auto o = options_for("csv");
  o.comment = U'#';
  o.skip_rows = 2;
  auto r = read_rows(tmp.write("c.csv", "junk\n\nx,y\n   # note\n\n1,2\n  \n3,4\n"), o);
  ASSERT_TRUE(r.status.has_value());
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"x", "y"}));
  EXPECT_EQ(text_of(r.rows[1], "y"), "4");
  EXPECT_TRUE(r.warnings.empty());
}

// Skipping more lines than the file has is a success with no rows, not an error.
TEST(CsvReader, SkippingPastTheEndGivesNoRows) {
  auto o = options_for("csv");
  o.skip_rows = 10;
  auto r = read_rows(fixture_path("ragged.csv"), o);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_TRUE(r.rows.empty());
}

// A file with no bytes to offer and one with only a header both succeed silently, so callers can't
// take an empty result for a failure.
TEST(CsvReader, EmptyAndHeaderOnlyFilesGiveNoRows) {
  for (const char* name : {"empty.csv", "header_only.csv"}) {
    auto r = read_rows(fixture_path(name), options_for("csv"));
    ASSERT_TRUE(r.status.has_value()) << name;
    EXPECT_TRUE(r.rows.empty()) << name;
    EXPECT_TRUE(r.warnings.empty()) << name;
  }
}

// The byte FF can't occur in valid UTF-8, so the last line acts as a tripwire: the limited read
// succeeds only if it stops before reaching it.
TEST(CsvReader, LimitStopsReadingBeforeTheRestOfTheFile) {
  TempFolder tmp;
  std::string text = "n\n";
  for (int i = 1; i <= 10; ++i) text += std::to_string(i) + "\n";
  text += "\xFF\n";  // would fail if it were read
  const std::string path = tmp.write("l.csv", text);
  std::uint64_t remaining = 2;
  auto r = read_rows(path, options_for("csv"), remaining);
  ASSERT_TRUE(r.status.has_value());
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(text_of(r.rows[1], "n"), "2");

  auto all = read_rows(path, options_for("csv"));
  ASSERT_FALSE(all.status.has_value());
  EXPECT_EQ(all.status.error(), "line 12 is not valid UTF-8: choose the right encoding in the panel");
  EXPECT_EQ(all.rows.size(), 10u);
}

// The sink accepts the first row and refuses the second by returning false. That ends the read
// with success, and remaining falls by one only, since a refused row is not counted.
TEST(CsvReader, SinkStopEndsTheFileWithSuccess) {
  std::uint64_t remaining = kNoRowLimit;
  int calls = 0;
  ReadWarnings warnings;
  auto status = read_file_rows(fixture_path("ragged.csv"), options_for("csv"), remaining,
                               [&](Row&&) { return ++calls < 2; }, warnings);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(remaining, kNoRowLimit - 1);
}

// Were the mark left in place, it would become an unseen part of the first name and a lookup of
// code would find nothing.
TEST(CsvReader, ByteOrderMarkIsDroppedFromTheFirstHeader) {
  auto r = read_rows(fixture_path("bom.csv"), options_for("csv"));
  ASSERT_TRUE(r.status.has_value());
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"code", "label"}));
}

// Rows always carry UTF-8, so the accented letters expected here take two bytes each and the euro
// sign three, though both source encodings store one byte per character.
TEST(CsvReader, SingleByteEncodingsAndInvalidUtf8) {
  auto o = options_for("csv");
  o.delimiter = U';';
  o.encoding = "ISO_8859_1";
  auto latin = read_rows(fixture_path("latin1.csv"), o);
  ASSERT_TRUE(latin.status.has_value());
  ASSERT_EQ(latin.rows.size(), 1u);
  EXPECT_EQ(text_of(latin.rows[0], "name"), "Jos\xC3\xA9");
  EXPECT_EQ(text_of(latin.rows[0], "city"), "M\xC3\xBCnchen");

  auto w = options_for("csv");
  w.encoding = "windows-1252";
  auto euro = read_rows(fixture_path("cp1252.csv"), w);
  ASSERT_TRUE(euro.status.has_value());
  EXPECT_EQ(text_of(euro.rows.at(0), "price"), "\xE2\x82\xAC 5");

  TempFolder tmp;
  auto bad = read_rows(tmp.write("w.csv", "caf\xE9,x\n1,2\n"), options_for("csv"));
  ASSERT_FALSE(bad.status.has_value());
  EXPECT_EQ(bad.status.error(), "line 1 is not valid UTF-8: choose the right encoding in the panel");
  EXPECT_TRUE(bad.rows.empty());
}

TEST(CsvReader, Utf16FileIsDecodedWhole) {
  TempFolder tmp;
  auto bytes = std::string("\xFF\xFE", 2);
  // After the little-endian byte order mark, each ASCII character is followed by a zero byte. A
  // line feed thus takes two bytes, and cutting lines at the raw line feed byte would split a
  // character, so decoding has to come before splitting.
  for (char c : std::string("a;b\r\n1;\"x;y\"\r\n")) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  auto o = options_for("csv");
  o.delimiter = U';';
  o.encoding = "utf-16";
  auto r = read_rows(tmp.write("u16.csv", bytes), o);
  ASSERT_TRUE(r.status.has_value()) << r.status.error();
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(text_of(r.rows[0], "b"), "x;y");
}

// The tsv format brings its own delimiter, so the comma in the first field is ordinary text.
TEST(CsvReader, TabDelimitedFormat) {
  TempFolder tmp;
  auto r = read_rows(tmp.write("t.tsv", "a\tb\n1, 2\t3\n"), options_for("tsv"));
  ASSERT_TRUE(r.status.has_value());
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(text_of(r.rows[0], "a"), "1, 2");
  EXPECT_EQ(text_of(r.rows[0], "b"), "3");
}

TEST(CsvReader, FieldsSchemaKeepsOnlyDeclaredTypedColumns) {
  TempFolder tmp;
  auto o = options_for("csv");
  // Here n reads the column Num, while label names no source and reads the column of its own name.
  // The column other is not declared and therefore dropped.
  o.fields = {FieldType{"n", "Num", "integer", ""}, FieldType{"label", "", "string", "uppercase"}};
  auto r = read_rows(tmp.write("f.csv", "Num,other,label\n12,x,ab\n,y,cd\nabc,z,\n"), o);
  ASSERT_TRUE(r.status.has_value());
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"n", "label"}));
  EXPECT_EQ(test::typed(*row_get(r.rows[0], "n")), test::typed(Value{std::int64_t{12}}));
  EXPECT_EQ(text_of(r.rows[0], "label"), "AB");
  // An empty cell and the text abc both give null for an integer field; a value that can't be
  // converted does not fail the file.
  EXPECT_EQ(text_of(r.rows[1], "n"), "<null>");
  EXPECT_EQ(text_of(r.rows[2], "n"), "<null>");
}

// Declared text fields are trimmed even inside quotes, unlike the plain split above. Fields a and
// b share one source column, so handing the value to the first must not empty it for the second. A
// cell with only spaces and a no-break space becomes null, and trimming must not cut into the two
// bytes of the last letter in row two.
TEST(CsvReader, TextFieldsAreTrimmedAndOneColumnMayFeedTwoFields) {
  TempFolder tmp;
  auto o = options_for("csv");
  o.fields = {FieldType{"a", "text", "string", ""}, FieldType{"b", "text", "", ""},
              FieldType{"c", "other", "string", ""}};
  auto r = read_rows(tmp.write("t.csv", "text,other\n\"  long enough to leave the buffer \",\" \xC2\xA0 \"\n"
                                        "x,\"  b\xC3\xA9 \"\n"),
                     o);
  ASSERT_TRUE(r.status.has_value());
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(text_of(r.rows[0], "a"), "long enough to leave the buffer");
  EXPECT_EQ(text_of(r.rows[0], "b"), "long enough to leave the buffer");
  EXPECT_EQ(text_of(r.rows[0], "c"), "<null>");
  EXPECT_EQ(text_of(r.rows[1], "a"), "x");
  EXPECT_EQ(text_of(r.rows[1], "c"), "b\xC3\xA9");
}

TEST(CsvReader, MissingFileFailsToOpen) {
  auto r = read_rows("/nonexistent/kx/missing.csv", options_for("csv"));
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error(), "Cannot open '/nonexistent/kx/missing.csv': No such file or directory");
}

// Every row of the file, each read into the row next_row() hands out.
template <typename NextRow>
std::vector<std::string> rendered_rows(const std::string& path, const FileReadOptions& options, NextRow next_row) {
  auto reader = open_csv_reader(path, options);
  // An open failure comes back as a one-line list, so it shows up in the comparison instead of
  // ending the helper.
  if (!reader) return {"open: " + reader.error()};
  return test::rendered_csv_rows(*reader, next_row);
}

TEST(CsvReader, RowsReadIntoSpentRowsEqualRowsReadIntoNewOnes) {
  // Spent rows hold anything: other kinds, short and long texts, more or fewer
  // values than a record, another layout.
  const std::string long_text(90, 'z');
  // The first spent row stays empty; the others have eight values, one and three, against the four
  // columns of the file. A value left behind from an earlier use would show as a difference from
  // the fresh read.
  const std::vector<Row> spent = [&] {
    std::vector<Row> rows(4);
    rows[1].schema = schema_new({"p", "q", "r", "s", "t", "u", "v", "w"});
    rows[1].values = {Value{long_text}, Value{std::int64_t{9}}, Value{Decimal{}}, Value{std::string("ab")},
                      Value{true},      Value{long_text},      Value{Null{}},    Value{std::string("cd")}};
    rows[2].schema = schema_new({"p"});
    rows[2].values = {Value{std::string("short")}};
    rows[3].schema = schema_new({"p", "q", "r"});
    rows[3].values = std::vector<Value>(3, Value{std::string("x")});
    return rows;
  }();
  TempFolder tmp;
  const std::string path = tmp.write("spent.csv",
                                     "id,name,qty,note\n"
                                     "1,Anna,10,\"said \"\"hi\"\"\"\n"
                                     "2,\"Rossi, Marco twenty\",-3,\"two\nlines\"\n"
                                     "3,,,\n"
                                     "4,short\n"
                                     "5,a,1,b,extra\n"
                                     "6,seventeen letters,7,twenty-two characters!\n");
  FileReadOptions untyped = options_for("csv");
  FileReadOptions no_header = options_for("csv");
  no_header.has_header = false;
  FileReadOptions typed = options_for("csv");
  typed.fields = {FieldType{"id", "", "integer", ""}, FieldType{"name", "", "string", ""},
                  FieldType{"note", "", "", ""}};
  // The three option sets cover columns named by the header, numbered columns and declared fields,
  // which lay out their rows differently.
  for (const FileReadOptions* options : {&untyped, &no_header, &typed}) {
    Row fresh;
    const auto expected = rendered_rows(path, *options, [&]() -> Row& { return fresh = Row{}; });
    // Stops two equally short lists, such as two open failures, from passing as equal.
    ASSERT_GT(expected.size(), 6u);
    std::size_t turn = 0;
    Row reused;
    // Copies a spent row before each read and goes round the four in turn, so the fifth request
    // gets the empty one again. The copy keeps the originals unchanged for the next option set.
    const auto got = rendered_rows(path, *options, [&]() -> Row& { return reused = spent[turn++ % spent.size()]; });
    EXPECT_EQ(got, expected) << "header " << options->has_header << ", fields " << options->fields.size();
  }
}

TEST(CsvReader, PulledRowByRow) {
  auto reader = open_csv_reader(fixture_path("quoted.csv"), options_for("csv"));
  ASSERT_TRUE(reader.has_value());
  ReadWarnings warnings;
  Row row;
  std::vector<std::string> ids;
  while (true) {
    auto got = csv_next_row(*reader, row, warnings);
    ASSERT_TRUE(got.has_value());
    // csv_next_row has three results: an error, true with the row filled, or false at the end of
    // the file, when the row must not be used.
    if (!*got) break;
    ids.push_back(text_of(row, "id"));
  }
  EXPECT_EQ(ids, (Names{"1", "2"}));
}

}  // namespace
}  // namespace kx
