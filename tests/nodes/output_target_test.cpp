/*
 * Checks the exact bytes the file sink writes as CSV, JSON, XML, text and binary, and the rules by
 * which a target is opened, filled and closed. Where a whole write is enough, write_file does it
 * in one call and returns the path, rows and bytes. Tests that need a failure or a state in
 * between take the steps themselves: open_file_target, then write_file_row or write_target_text,
 * then close_file_target, which consumes the target. Settings are built from JSON props, so a prop
 * that is left out puts its default under test.
 */
#include "nodes/output_target.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/file/file_writer_test_support.hpp"
#include "nodes/file/path_part_number.hpp"

namespace kx {
namespace output_target_test {

using test::file_bytes;
using test::make_row;
using test::settings_of;
using test::write_file;
using test::WriterFolder;

// The C string ends at its first zero byte, so text that holds one cannot be made this way.
Value text(const char* s) { return Value{std::string(s)}; }

TEST(PathWithPartNumber, NumberGoesBeforeTheFirstDotOfTheName) {
  EXPECT_EQ(path_with_part_number("out/data.csv", 1), "out/data_1.csv");
  // Only the file name is searched: the dot in the folder a.b is passed over, and .tar.gz stays
  // whole behind the number.
  EXPECT_EQ(path_with_part_number("a.b/data.tar.gz", 2), "a.b/data_2.tar.gz");
  // A dot that opens the name does not start an extension, so the number goes to the end.
  EXPECT_EQ(path_with_part_number("dir/.hidden", 3), "dir/.hidden_3");
  EXPECT_EQ(path_with_part_number("plain", 4), "plain_4");
}

TEST(CsvOutput, HeaderQuotingAndEmptyFields) {
  WriterFolder dir;
  const auto s = settings_of(Json{{"delimiter", ";"}});
  // The first row has a Null in n and the second has no n at all. Both give an empty field, so
  // each line keeps its three fields.
  const std::vector<Row> rows = {make_row({{"id", Value{std::int64_t{1}}}, {"v", text("a;b")}, {"n", Value{Null{}}}}),
                                 make_row({{"id", Value{std::int64_t{2}}}, {"v", text("5\"")}})};
  auto written = write_file(s, dir.file("out.csv"), rows);
  ASSERT_TRUE(written.has_value()) << written.error();
  // The value 5" holds no delimiter, but a quote alone forces quoting and is doubled inside,
  // giving "5""" in the file.
  const std::string expected = "id;v;n\n1;\"a;b\";\n2;\"5\"\"\";\n";
  EXPECT_EQ(file_bytes(dir.file("out.csv")), expected);
  EXPECT_EQ(written->rows, 2u);
  EXPECT_EQ(written->bytes, expected.size());
  EXPECT_EQ(written->path, dir.file("out.csv"));
}

TEST(CsvOutput, ReadsBackThroughTheCsvReader) {
  WriterFolder dir;
  // The setting crlf applies to the end of a record. The bare \n inside the note must come back as
  // it was, not turned into \r\n.
  const auto s = settings_of(Json{{"encoding", "windows-1252"}, {"lineEnding", "crlf"}});
  const std::vector<Row> rows = {
      make_row({{"name", text("Smith, John")}, {"note", text("said \"hi\"\nthen left")}, {"city", text("Z\xC3\xBCrich \xE2\x82\xAC")}})};
  ASSERT_TRUE(write_file(s, dir.file("rt.csv"), rows).has_value());
  auto options = test::options_for("csv");
  // The reader has to be told the encoding: the u-umlaut and the euro sign are single bytes in
  // windows-1252, which are not valid UTF-8 on their own.
  options.encoding = "windows-1252";
  auto back = test::read_rows(dir.file("rt.csv"), options);
  ASSERT_TRUE(back.status.has_value()) << back.status.error();
  ASSERT_EQ(back.rows.size(), 1u);
  EXPECT_EQ(test::text_of(back.rows[0], "name"), "Smith, John");
  EXPECT_EQ(test::text_of(back.rows[0], "note"), "said \"hi\"\nthen left");
  EXPECT_EQ(test::text_of(back.rows[0], "city"), "Z\xC3\xBCrich \xE2\x82\xAC");
}

// Every kind of value, with the cell each writer must give: the value's text,
// quoted when it holds that writer's delimiter, quote or a line break.
TEST(CsvOutput, CellsFollowTheTextAndQuotingRule) {
  // Each value has two expected cells because quoting depends on the writer's own characters: a,b
  // needs quotes with the delimiter "," and none with "-", while it's needs them only where ' is
  // the quote.
  struct Case {
    Value value;
    std::string comma_cell;  // delimiter ",", quote '"'
    std::string dash_cell;   // delimiter "-", quote "'"
  };
  // Plain notation gives every digit of the stored binary value.
  const std::string exact_1e300 =
      "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864"
      "0437044438328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689"
      "5323497079994508111903896764088007465274278014249457925878882005684283811566947219638686545940054016"
      "0";
  // For this value the shortest digits that identify the double are enough: it is stored as about
  // 4.94e-324, yet written as 323 zeros and a single 5.
  const std::string tiny_float = "0." + std::string(323, '0') + "5";
  // Negative numbers and dates need quotes in the dash column because their own "-" is the
  // delimiter there; -0.00 loses its sign and stays bare. The longer texts put the special
  // character at the eighth, ninth or seventeenth byte, so that a scan in blocks of eight or
  // sixteen would be checked at and just after a block's end.
  const Case cases[] = {
      {text("plain"), "plain", "plain"},
      {text(""), "", ""},
      {Value{Null{}}, "", ""},
      {text(" padded "), " padded ", " padded "},
      {text("a,b"), "\"a,b\"", "a,b"},
      {text("say \"hi\""), "\"say \"\"hi\"\"\"", "say \"hi\""},
      {text("it's"), "it's", "'it''s'"},
      {text("line\nbreak"), "\"line\nbreak\"", "'line\nbreak'"},
      {text("cr\r"), "\"cr\r\"", "'cr\r'"},
      {text("\r\n"), "\"\r\n\"", "'\r\n'"},
      {text("abcdefgh,ijkl"), "\"abcdefgh,ijkl\"", "abcdefgh,ijkl"},
      {text("abcdefg\""), "\"abcdefg\"\"\"", "abcdefg\""},
      {text("0123456789abcdef\r"), "\"0123456789abcdef\r\"", "'0123456789abcdef\r'"},
      {text("0123456789abcdef-"), "0123456789abcdef-", "'0123456789abcdef-'"},
      {text("Z\xC3\xBCrich \xE2\x82\xAC"), "Z\xC3\xBCrich \xE2\x82\xAC", "Z\xC3\xBCrich \xE2\x82\xAC"},
      {text("na\xC3\xAFve,x-y"), "\"na\xC3\xAFve,x-y\"", "'na\xC3\xAFve,x-y'"},
      {Value{std::int64_t{0}}, "0", "0"},
      {Value{std::int64_t{-42}}, "-42", "'-42'"},
      {Value{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808", "'-9223372036854775808'"},
      {Value{*decimal_parse("-12.50")}, "-12.50", "'-12.50'"},
      {Value{*decimal_parse("-0.00")}, "0.00", "0.00"},
      {Value{*decimal_parse("79228162514264337593543950335")}, "79228162514264337593543950335",
       "79228162514264337593543950335"},
      {Value{*decimal_parse("0.0000000000000000000000000001")}, "0.0000000000000000000000000001",
       "0.0000000000000000000000000001"},
      {Value{*decimal_parse("-7.9228162514264337593543950335")}, "-7.9228162514264337593543950335",
       "'-7.9228162514264337593543950335'"},
      {Value{0.1}, "0.1", "0.1"},
      {Value{-2.5}, "-2.5", "'-2.5'"},
      {Value{1e300}, exact_1e300, exact_1e300},
      {Value{5e-324}, tiny_float, tiny_float},
      {Value{std::numeric_limits<double>::quiet_NaN()}, "NaN", "NaN"},
      {Value{-std::numeric_limits<double>::infinity()}, "-inf", "'-inf'"},
      {Value{true}, "true", "true"},
      {Value{false}, "false", "false"},
      {Value{Date{"2024-01-31"}}, "2024-01-31", "'2024-01-31'"},
      {Value{DateTime{"2024-01-31T10:00:00Z"}}, "2024-01-31T10:00:00Z", "'2024-01-31T10:00:00Z'"},
      {Value{Json::parse(R"({"a":[1,"x,y"]})")}, "\"{\"\"a\"\":[1,\"\"x,y\"\"]}\"", "{\"a\":[1,\"x,y\"]}"},
  };
  // Header, separator and line end are spelled out for each dialect, so the expected file is built
  // without help from the code under test.
  struct Writer {
    Json props;
    std::string header;
    std::string separator;
    std::string line_end;
    // A pointer to member, so that one loop reads comma_cell for the first writer and dash_cell
    // for the second.
    std::string Case::*cell;
  };
  const Writer writers[] = {
      {Json::object(), "n,v,w\n", ",", "\n", &Case::comma_cell},
      {Json{{"delimiter", "-"}, {"quoteChar", "'"}, {"lineEnding", "crlf"}}, "n-v-w\r\n", "-", "\r\n",
       &Case::dash_cell},
  };
  WriterFolder dir;
  for (const Writer& w : writers) {
    std::vector<Row> rows;
    std::vector<std::string> lines;
    std::string expected = w.header;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // The value stands between two plain cells, so a missing quote or delimiter shows up in its
      // neighbours. n is an index and never negative, so it needs no quotes even where "-" is the
      // delimiter.
      rows.push_back(
          make_row({{"n", Value{static_cast<std::int64_t>(i)}}, {"v", cases[i].value}, {"w", text("x")}}));
      lines.push_back(std::to_string(i) + w.separator + cases[i].*w.cell + w.separator + "x" + w.line_end);
      expected += lines.back();
    }
    // Both rounds write to the same name; the default mode replaces the file, so the second round
    // does not see the first one's lines.
    const std::string path = dir.file("cells.csv");
    auto written = write_file(settings_of(w.props), path, rows);
    ASSERT_TRUE(written.has_value()) << written.error();
    const std::string bytes = file_bytes(path);
    EXPECT_EQ(written->bytes, expected.size());
    // Steps through the file by the expected lengths: the comma header takes 6 bytes and
    // "0,plain,x\n" takes 10, so case 1 is read at 16. A line of the wrong length shifts the ones
    // after it, so the first case reported is the one to look at.
    std::size_t at = w.header.size();
    for (std::size_t i = 0; i < lines.size(); at += lines[i].size(), ++i)
      EXPECT_EQ(bytes.substr(at, lines[i].size()), lines[i]) << "case " << i << " with " << w.separator;
    // Comparing the whole file also covers the header and any bytes after the last line.
    EXPECT_EQ(bytes, expected) << w.separator;
  }
}

TEST(CsvOutput, LinesLongerThanTheWriteBufferAndOtherEncodingsKeepEveryByte) {
  WriterFolder dir;
  std::vector<Row> rows;
  std::string expected = "id,text\n";
  // The long lines fall on 999, 1999 and 2999, each after 999 short ones, so they must come out in
  // the right order behind text written earlier. The comma at the end of the long field is what
  // forces its quotes.
  for (std::int64_t i = 0; i < 3000; ++i) {
    // Every 1000th line is longer than the write buffer and needs quotes.
    std::string field = i % 1000 == 999 ? std::string(100'000, 'a') + "," : "row " + std::to_string(i);
    expected += std::to_string(i) + "," + (i % 1000 == 999 ? "\"" + field + "\"" : field) + "\n";
    rows.push_back(make_row({{"id", Value{i}}, {"text", text(field.c_str())}}));
  }
  // The text is plain ASCII, which has the same bytes in both encodings, so one expected string
  // serves for both.
  for (const char* encoding : {"utf-8", "windows-1252"}) {
    const std::string path = dir.file(std::string("long-") + encoding + ".csv");
    auto written = write_file(settings_of(Json{{"encoding", encoding}}), path, rows);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(written->bytes, expected.size()) << encoding;
    // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both texts, over 300,000
    // bytes each, on a failure.
    EXPECT_TRUE(file_bytes(path) == expected) << encoding;
  }
}

TEST(OutputTarget, NewModePicksTheFirstFreeNumberedName) {
  WriterFolder dir;
  const auto s = settings_of(Json{{"mode", "new"}});
  const std::vector<Row> rows = {make_row({{"a", text("x")}})};
  auto first = write_file(s, dir.file("data.csv"), rows);
  ASSERT_TRUE(first.has_value());
  // A free name is used as it stands; numbering starts only when it is taken. The file may thus
  // differ from the one asked for, and the result's path is what tells the caller.
  EXPECT_EQ(first->path, dir.file("data.csv"));
  EXPECT_EQ(write_file(s, dir.file("data.csv"), rows)->path, dir.file("data_1.csv"));
  EXPECT_EQ(write_file(s, dir.file("data.csv"), rows)->path, dir.file("data_2.csv"));
}

TEST(OutputTarget, ErrorModeRefusesAnExistingFileAndLeavesIt) {
  WriterFolder dir;
  const std::string path = dir.write("data.csv", "old\n");
  const auto s = settings_of(Json{{"mode", "error"}});
  // The refusal comes at the open, before a row is written.
  auto target = open_file_target(s, path);
  ASSERT_FALSE(target.has_value());
  EXPECT_EQ(target.error(), "file '" + path + "' already exists (write mode 'error')");
  EXPECT_EQ(file_bytes(path), "old\n");
  auto fresh = write_file(s, dir.file("other.csv"), {make_row({{"a", text("x")}})});
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(file_bytes(dir.file("other.csv")), "a\nx\n");
}

TEST(OutputTarget, AppendWritesHeaderAndMarkOnlyIntoAnEmptyFile) {
  WriterFolder dir;
  const auto s = settings_of(Json{{"mode", "append"}, {"writeHeader", "auto"}, {"encoding", "utf-16"}});
  const std::vector<Row> rows = {make_row({{"a", text("x")}})};
  // The file exists but holds nothing: what counts for the header and the byte order mark is the
  // content, not whether the file is there.
  const std::string empty = dir.write("empty.csv", "");
  ASSERT_TRUE(write_file(s, empty, rows).has_value());
  // The length is passed because the text holds zero bytes, at which the string would otherwise
  // end: 2 bytes of mark, 4 for "a\n" and 4 for "x\n" make 10. The second append adds only "x\n",
  // which makes 14. The literal is split after \xFE because the "a" would otherwise be read as
  // another hex digit.
  EXPECT_EQ(file_bytes(empty), std::string("\xFF\xFE" "a\0\n\0x\0\n\0", 10));
  ASSERT_TRUE(write_file(s, empty, rows).has_value());
  EXPECT_EQ(file_bytes(empty), std::string("\xFF\xFE" "a\0\n\0x\0\n\0x\0\n\0", 14));
}

TEST(OutputTarget, AppendWithHeaderAlwaysRepeatsTheHeader) {
  WriterFolder dir;
  const std::string path = dir.write("log.csv", "a\n1\n");
  // writeHeader is left out, and its default writes the header on each append, even into a file
  // that has one. A caller who wants it once needs "auto", as in the test before.
  ASSERT_TRUE(write_file(settings_of(Json{{"mode", "append"}}), path, {make_row({{"a", text("2")}})}).has_value());
  EXPECT_EQ(file_bytes(path), "a\n1\na\n2\n");
}

TEST(OutputTarget, CreatesMissingFolderChain) {
  WriterFolder dir;
  const std::string path = dir.file("x/y/z/out.csv");
  ASSERT_TRUE(write_file(settings_of(Json::object()), path, {make_row({{"a", text("1")}})}).has_value());
  EXPECT_EQ(file_bytes(path), "a\n1\n");
}

TEST(OutputTarget, FolderThatCannotBeCreatedFails) {
  WriterFolder dir;
  // A plain file where a folder is needed makes the creation fail for any user, root included,
  // which a folder without write permission would not.
  dir.write("plainfile", "x");
  auto target = open_file_target(settings_of(Json::object()), dir.file("plainfile/sub/out.csv"));
  ASSERT_FALSE(target.has_value());
  // Only the start is compared, since the rest is the reason given by the system.
  EXPECT_TRUE(target.error().starts_with("cannot create folder '" + dir.file("plainfile/sub") + "': "))
      << target.error();
}

TEST(OutputTarget, Utf16HasMarkCountedInBytesAndSingleByteCountsUnmappable) {
  WriterFolder dir;
  auto utf16 = write_file(settings_of(Json{{"encoding", "utf-16"}}), dir.file("u.csv"), {make_row({{"a", text("1")}})});
  ASSERT_TRUE(utf16.has_value());
  // The literal is split before the "1" because \01 would be read as one octal escape instead of a
  // zero byte and a digit.
  EXPECT_EQ(file_bytes(dir.file("u.csv")), std::string("\xFF\xFE" "a\0\n\0" "1\0\n\0", 10));
  EXPECT_EQ(utf16->bytes, 10u);

  const auto s = settings_of(Json{{"encoding", "windows-1252"}});
  auto target = open_file_target(s, dir.file("w.csv"));
  ASSERT_TRUE(target.has_value());
  // The euro sign has a place in windows-1252, the byte 0x80. The second character has none: it is
  // written as "?" and counted once, though it takes three bytes in UTF-8. The write still
  // succeeds, so the count is the sign that text was lost.
  ASSERT_TRUE(write_target_text(*target, "\xE2\x82\xAC \xE4\xB8\xAD", s.encoding).has_value());
  // Read here because the target is moved into the close on the next line.
  EXPECT_EQ(target->unmappable, 1u);
  ASSERT_TRUE(close_file_target(std::move(*target), s).has_value());
  EXPECT_EQ(file_bytes(dir.file("w.csv")), "\x80 ?");
}

// Without a row the opening and closing parts are still written, so the result is a well-formed
// document and not an empty file. The XML case shows that these parts follow the line ending
// setting too.
TEST(OutputTarget, EmptyJsonArrayAndXmlFiles) {
  WriterFolder dir;
  ASSERT_TRUE(write_file(settings_of(Json{{"format", "json"}}), dir.file("e.json"), {}).has_value());
  EXPECT_EQ(file_bytes(dir.file("e.json")), "[\n]\n");
  ASSERT_TRUE(write_file(settings_of(Json{{"format", "xml"}, {"lineEnding", "crlf"}}), dir.file("e.xml"), {}).has_value());
  EXPECT_EQ(file_bytes(dir.file("e.xml")), "<records>\r\n</records>\r\n");
}

TEST(OutputTarget, OverwriteReplacesOnlyWhenTheCloseSucceeds) {
  WriterFolder dir;
  const std::string path = dir.write("data.csv", "old\n");
  const auto s = settings_of(Json::object());
  {
    auto target = open_file_target(s, path);
    ASSERT_TRUE(target.has_value());
    ColumnHints hints;
    const std::vector<std::string> cols = {"a"};
    ASSERT_TRUE(write_file_row(*target, make_row({{"a", text("new")}}), cols, hints, s).has_value());
    // Dropped without closing, as on a failed run.
  }
  EXPECT_EQ(file_bytes(path), "old\n");
  // The listing shows that the dropped target left no temporary file behind.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"data.csv"});
  ASSERT_TRUE(write_file(s, path, {make_row({{"a", text("new")}})}).has_value());
  EXPECT_EQ(file_bytes(path), "a\nnew\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"data.csv"});
}

TEST(OutputTarget, WriteErrorNamesThePath) {
  const auto s = settings_of(Json{{"mode", "append"}});
  // This Linux device can be opened, but a write to it fails as on a full disk.
  auto target = open_file_target(s, "/dev/full");
  ASSERT_TRUE(target.has_value()) << target.error();
  // The write reports success because the byte has not reached the device yet. The error comes out
  // at the close, so a caller must check that result before it counts the rows as written.
  ASSERT_TRUE(write_target_text(*target, "x", s.encoding).has_value());
  auto closed = close_file_target(std::move(*target), s);
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().starts_with("write error on '/dev/full': ")) << closed.error();
}

TEST(JsonOutput, ArrayAndLinesWithSortedKeys) {
  WriterFolder dir;
  const std::vector<Row> rows = {make_row({{"z", Value{std::int64_t{1}}}, {"a", text("x")}, {"M", Value{true}}}),
                                 make_row({{"b", Value{Null{}}}})};
  ASSERT_TRUE(write_file(settings_of(Json{{"format", "json"}}), dir.file("a.json"), rows).has_value());
  // Keys are sorted by byte value, which puts capitals first: M, a, z. Each object holds its own
  // row's keys only; the second is not filled up with the columns of the first.
  EXPECT_EQ(file_bytes(dir.file("a.json")), "[\n{\"M\":true,\"a\":\"x\",\"z\":1},\n{\"b\":null}\n]\n");
  // An indent is set but has no effect here, since in this format a record must stay on one line.
  ASSERT_TRUE(write_file(settings_of(Json{{"format", "jsonl"}, {"jsonIndent", "2"}}), dir.file("l.jsonl"), rows).has_value());
  EXPECT_EQ(file_bytes(dir.file("l.jsonl")), "{\"M\":true,\"a\":\"x\",\"z\":1}\n{\"b\":null}\n");
}

TEST(JsonOutput, MappedColumnsKeepTheirOrder) {
  WriterFolder dir;
  // The structure "lines" makes the json format write one object per line with no array around
  // them. fileColumns is itself JSON text inside the props, hence the raw string.
  const auto s = settings_of(Json{{"format", "json"}, {"jsonStructure", "lines"},
                                  {"fileColumns", R"([{"sourceField":"z"},{"sourceField":"a"}])"}});
  // The mapping asks for z before a, while the row is built with a first, so the order z, a can
  // come neither from sorting nor from the row.
  ASSERT_TRUE(write_file(s, dir.file("m.jsonl"), {make_row({{"a", text("x")}, {"z", text("y")}})}, {"z", "a"}).has_value());
  EXPECT_EQ(file_bytes(dir.file("m.jsonl")), "{\"z\":\"y\",\"a\":\"x\"}\n");
}

TEST(RawOutput, TextRowsEndWithLineEnding) {
  WriterFolder dir;
  const auto s = settings_of(Json{{"format", "text"}, {"rawField", "body"}, {"lineEnding", "crlf"}});
  // The second row has no "body" field. It gives an empty line instead of being skipped, so lines
  // and counted rows stay equal.
  auto written = write_file(s, dir.file("r.txt"), {make_row({{"body", text("one")}}), make_row({{"other", text("x")}})});
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(file_bytes(dir.file("r.txt")), "one\r\n\r\n");
  EXPECT_EQ(written->rows, 2u);
}

TEST(RawOutput, Base64ContentIsDecodedAcrossLineBreaks) {
  WriterFolder dir;
  const auto s = settings_of(Json{{"format", "binary"}});
  const std::string wrapped = std::string(76, 'A') + "\r\n" + "AAAA";  // 80 chars -> 60 zero bytes
  // The second row has no "content" field; it adds no bytes but is still counted.
  auto written = write_file(s, dir.file("b.bin"), {make_row({{"content", text(wrapped.c_str())}}), make_row({{"x", text("")}})});
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(file_bytes(dir.file("b.bin")), std::string(60, '\0'));
  EXPECT_EQ(written->rows, 2u);

  auto target = open_file_target(s, dir.file("bad.bin"));
  ASSERT_TRUE(target.has_value());
  ColumnHints hints;
  // A valid first row, padding included, so that the failure below falls on row 2.
  ASSERT_TRUE(write_file_row(*target, make_row({{"content", text("aGk=")}}), {}, hints, s).has_value());
  // "*" is not in the base64 alphabet. The message names the row being written, 2, while
  // target->rows stays at 1, because a row that fails is not counted.
  auto bad = write_file_row(*target, make_row({{"content", text("a*Gk")}}), {}, hints, s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("field 'content' is not valid base64 (row 2): ")) << bad.error();
  EXPECT_EQ(target->rows, 1u);
}

}  // namespace
}  // namespace kx
