/*
 * Writes rows through the file output target and compares the exact bytes that end up on disk,
 * along with the reported counts and paths. Most tests use write_file for the whole job. Those
 * that need to look between the steps, or to stop halfway, call open_file_target, then a row or
 * text write, then close_file_target. That order matters: a replaced file changes only at the
 * close, and a write error may show up only there.
 */
#include "engine/nodes/output_target.hpp"

#include <gtest/gtest.h>

#include "engine/nodes/file/file_reader_test_support.hpp"
#include "engine/nodes/file/file_writer_test_support.hpp"
#include "engine/nodes/file/path_part_number.hpp"

namespace kx {
namespace {

using test::file_bytes;
using test::make_row;
using test::settings_of;
using test::write_file;
using test::WriterFolder;

Value text(const char* s) { return Value{std::string(s)}; }

TEST(PathWithPartNumber, NumberGoesBeforeTheFirstDotOfTheName) {
  EXPECT_EQ(path_with_part_number("out/data.csv", 1), "out/data_1.csv");
  EXPECT_EQ(path_with_part_number("a.b/data.tar.gz", 2), "a.b/data_2.tar.gz");
  EXPECT_EQ(path_with_part_number("dir/.hidden", 3), "dir/.hidden_3");
  EXPECT_EQ(path_with_part_number("plain", 4), "plain_4");
}

TEST(CsvOutput, HeaderQuotingAndEmptyFields) {
  WriterFolder dir;
  const auto s = settings_of(Json{{"delimiter", ";"}});
  // The second row has no n at all, while the first has it as Null; both must give an empty last
  // field. The value a;b is quoted because it contains the delimiter, and the quote in 5" is
  // doubled inside quotes.
  const std::vector<Row> rows = {make_row({{"id", Value{std::int64_t{1}}}, {"v", text("a;b")}, {"n", Value{Null{}}}}),
                                 make_row({{"id", Value{std::int64_t{2}}}, {"v", text("5\"")}})};
  auto written = write_file(s, dir.file("out.csv"), rows);
  ASSERT_TRUE(written.has_value()) << written.error();
  const std::string expected = "id;v;n\n1;\"a;b\";\n2;\"5\"\"\";\n";
  EXPECT_EQ(file_bytes(dir.file("out.csv")), expected);
  EXPECT_EQ(written->rows, 2u);
  EXPECT_EQ(written->bytes, expected.size());
  EXPECT_EQ(written->path, dir.file("out.csv"));
}

TEST(CsvOutput, ReadsBackThroughTheCsvReader) {
  WriterFolder dir;
  const auto s = settings_of(Json{{"encoding", "windows-1252"}, {"lineEnding", "crlf"}});
  const std::vector<Row> rows = {
      make_row({{"name", text("Smith, John")}, {"note", text("said \"hi\"\nthen left")}, {"city", text("Z\xC3\xBCrich \xE2\x82\xAC")}})};
  ASSERT_TRUE(write_file(s, dir.file("rt.csv"), rows).has_value());
  auto options = test::options_for("csv");
  // The reader is given the encoding explicitly, matching the one used for writing; the euro sign
  // is the single byte 80 in windows-1252.
  options.encoding = "windows-1252";
  auto back = test::read_rows(dir.file("rt.csv"), options);
  ASSERT_TRUE(back.status.has_value()) << back.status.error();
  ASSERT_EQ(back.rows.size(), 1u);
  EXPECT_EQ(test::text_of(back.rows[0], "name"), "Smith, John");
  EXPECT_EQ(test::text_of(back.rows[0], "note"), "said \"hi\"\nthen left");
  EXPECT_EQ(test::text_of(back.rows[0], "city"), "Z\xC3\xBCrich \xE2\x82\xAC");
}

TEST(OutputTarget, NewModePicksTheFirstFreeNumberedName) {
  WriterFolder dir;
  const auto s = settings_of(Json{{"mode", "new"}});
  const std::vector<Row> rows = {make_row({{"a", text("x")}})};
  auto first = write_file(s, dir.file("data.csv"), rows);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->path, dir.file("data.csv"));
  // Each call depends on the files left by the earlier ones: data.csv is taken now, so this gives
  // data_1.csv, and the next call finds both taken and gives data_2.csv.
  EXPECT_EQ(write_file(s, dir.file("data.csv"), rows)->path, dir.file("data_1.csv"));
  EXPECT_EQ(write_file(s, dir.file("data.csv"), rows)->path, dir.file("data_2.csv"));
}

TEST(OutputTarget, ErrorModeRefusesAnExistingFileAndLeavesIt) {
  WriterFolder dir;
  const std::string path = dir.write("data.csv", "old\n");
  const auto s = settings_of(Json{{"mode", "error"}});
  // The refusal comes from opening, before any row is written, so the old content is still intact
  // afterwards. The same settings work for a name that is free.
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
  const std::string empty = dir.write("empty.csv", "");
  ASSERT_TRUE(write_file(s, empty, rows).has_value());
  // The length is given because the text contains zero bytes: 2 for the mark, 4 for the header
  // line and 4 for the row make 10. The literal is split after \xFE since the following a would
  // otherwise be read as another hex digit.
  EXPECT_EQ(file_bytes(empty), std::string("\xFF\xFE" "a\0\n\0x\0\n\0", 10));
  ASSERT_TRUE(write_file(s, empty, rows).has_value());
  // The file is no longer empty, so the second append adds only its 4-byte row, 14 in total, with
  // no second mark or header.
  EXPECT_EQ(file_bytes(empty), std::string("\xFF\xFE" "a\0\n\0x\0\n\0x\0\n\0", 14));
}

TEST(OutputTarget, AppendWithHeaderAlwaysRepeatsTheHeader) {
  WriterFolder dir;
  const std::string path = dir.write("log.csv", "a\n1\n");
  // With writeHeader left unset, the header is written on every append, even into a file that
  // already has one.
  ASSERT_TRUE(write_file(settings_of(Json{{"mode", "append"}}), path, {make_row({{"a", text("2")}})}).has_value());
  EXPECT_EQ(file_bytes(path), "a\n1\na\n2\n");
}

TEST(OutputTarget, CreatesMissingFolderChain) {
  WriterFolder dir;
  // None of x, x/y and x/y/z exists beforehand, so the whole chain has to be created for the file
  // to open.
  const std::string path = dir.file("x/y/z/out.csv");
  ASSERT_TRUE(write_file(settings_of(Json::object()), path, {make_row({{"a", text("1")}})}).has_value());
  EXPECT_EQ(file_bytes(path), "a\n1\n");
}

TEST(OutputTarget, FolderThatCannotBeCreatedFails) {
  WriterFolder dir;
  // A regular file stands where a folder is needed, so the chain below it cannot be made. The
  // error names the folder, not the output file, and ends in a reason that the test leaves open.
  dir.write("plainfile", "x");
  auto target = open_file_target(settings_of(Json::object()), dir.file("plainfile/sub/out.csv"));
  ASSERT_FALSE(target.has_value());
  EXPECT_TRUE(target.error().starts_with("cannot create folder '" + dir.file("plainfile/sub") + "': "))
      << target.error();
}

TEST(OutputTarget, Utf16HasMarkCountedInBytesAndSingleByteCountsUnmappable) {
  WriterFolder dir;
  auto utf16 = write_file(settings_of(Json{{"encoding", "utf-16"}}), dir.file("u.csv"), {make_row({{"a", text("1")}})});
  ASSERT_TRUE(utf16.has_value());
  // The literal is split before the 1 because \0 followed by a digit would be read as one octal
  // escape.
  EXPECT_EQ(file_bytes(dir.file("u.csv")), std::string("\xFF\xFE" "a\0\n\0" "1\0\n\0", 10));
  EXPECT_EQ(utf16->bytes, 10u);

  const auto s = settings_of(Json{{"encoding", "windows-1252"}});
  auto target = open_file_target(s, dir.file("w.csv"));
  ASSERT_TRUE(target.has_value());
  // The euro sign has a windows-1252 byte, 80, but the Chinese character has none: it is written
  // as ? and counted once. The write still succeeds, so the counter is what reveals the loss.
  ASSERT_TRUE(write_target_text(*target, "\xE2\x82\xAC \xE4\xB8\xAD", s.encoding).has_value());
  // The counter has to be read before the target is moved into the close.
  EXPECT_EQ(target->unmappable, 1u);
  ASSERT_TRUE(close_file_target(std::move(*target), s).has_value());
  EXPECT_EQ(file_bytes(dir.file("w.csv")), "\x80 ?");
}

TEST(OutputTarget, EmptyJsonArrayAndXmlFiles) {
  WriterFolder dir;
  // With no rows at all the file must still be a complete document, so the opening and closing
  // parts are both written.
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
    // The target lives only in this inner block, so it is destroyed before the checks that follow.
    auto target = open_file_target(s, path);
    ASSERT_TRUE(target.has_value());
    ColumnHints hints;
    const std::vector<std::string> cols = {"a"};
    ASSERT_TRUE(write_file_row(*target, make_row({{"a", text("new")}}), cols, hints, s).has_value());
    // Dropped without closing, as on a failed run.
  }
  EXPECT_EQ(file_bytes(path), "old\n");
  // The folder listing shows that the abandoned run left no partial file beside the old one.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"data.csv"});
  ASSERT_TRUE(write_file(s, path, {make_row({{"a", text("new")}})}).has_value());
  EXPECT_EQ(file_bytes(path), "a\nnew\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"data.csv"});
}

TEST(OutputTarget, WriteErrorNamesThePath) {
  const auto s = settings_of(Json{{"mode", "append"}});
  // On Linux this device opens normally but fails every write for lack of space. The one-character
  // write below still reports success and the error appears at the close, so a caller that ignores
  // the close result would miss it.
  auto target = open_file_target(s, "/dev/full");
  ASSERT_TRUE(target.has_value()) << target.error();
  ASSERT_TRUE(write_target_text(*target, "x", s.encoding).has_value());
  auto closed = close_file_target(std::move(*target), s);
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().starts_with("write error on '/dev/full': ")) << closed.error();
}

TEST(JsonOutput, ArrayAndLinesWithSortedKeys) {
  WriterFolder dir;
  // Without mapped columns the keys are sorted by byte value, so capital M comes before a and z
  // whatever the order in the row.
  const std::vector<Row> rows = {make_row({{"z", Value{std::int64_t{1}}}, {"a", text("x")}, {"M", Value{true}}}),
                                 make_row({{"b", Value{Null{}}}})};
  ASSERT_TRUE(write_file(settings_of(Json{{"format", "json"}}), dir.file("a.json"), rows).has_value());
  EXPECT_EQ(file_bytes(dir.file("a.json")), "[\n{\"M\":true,\"a\":\"x\",\"z\":1},\n{\"b\":null}\n]\n");
  // The indent setting has no effect on this format, where each record must stay on one line.
  ASSERT_TRUE(write_file(settings_of(Json{{"format", "jsonl"}, {"jsonIndent", "2"}}), dir.file("l.jsonl"), rows).has_value());
  EXPECT_EQ(file_bytes(dir.file("l.jsonl")), "{\"M\":true,\"a\":\"x\",\"z\":1}\n{\"b\":null}\n");
}

TEST(JsonOutput, MappedColumnsKeepTheirOrder) {
  WriterFolder dir;
  // The mapping is passed as a string holding JSON, not as a nested array. The row below has a
  // before z, so the output z, a shows that the mapping decides the order and no sorting takes
  // place.
  const auto s = settings_of(Json{{"format", "json"}, {"jsonStructure", "lines"},
                                  {"fileColumns", R"([{"sourceField":"z"},{"sourceField":"a"}])"}});
  ASSERT_TRUE(write_file(s, dir.file("m.jsonl"), {make_row({{"a", text("x")}, {"z", text("y")}})}, {"z", "a"}).has_value());
  EXPECT_EQ(file_bytes(dir.file("m.jsonl")), "{\"z\":\"y\",\"a\":\"x\"}\n");
}

TEST(RawOutput, TextRowsEndWithLineEnding) {
  WriterFolder dir;
  const auto s = settings_of(Json{{"format", "text"}, {"rawField", "body"}, {"lineEnding", "crlf"}});
  // The second row lacks the body field: it still writes a bare line ending and counts as a row,
  // giving 2 rows and an empty last line.
  auto written = write_file(s, dir.file("r.txt"), {make_row({{"body", text("one")}}), make_row({{"other", text("x")}})});
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(file_bytes(dir.file("r.txt")), "one\r\n\r\n");
  EXPECT_EQ(written->rows, 2u);
}

TEST(RawOutput, Base64ContentIsDecodedAcrossLineBreaks) {
  WriterFolder dir;
  const auto s = settings_of(Json{{"format", "binary"}});
  const std::string wrapped = std::string(76, 'A') + "\r\n" + "AAAA";  // 80 chars -> 60 zero bytes
  // The line break inside the content is skipped while decoding. The second row has no content
  // field and adds no bytes, yet it is counted.
  auto written = write_file(s, dir.file("b.bin"), {make_row({{"content", text(wrapped.c_str())}}), make_row({{"x", text("")}})});
  ASSERT_TRUE(written.has_value()) << written.error();
  // Exactly 60 bytes also means that no line ending is added after a binary row.
  EXPECT_EQ(file_bytes(dir.file("b.bin")), std::string(60, '\0'));
  EXPECT_EQ(written->rows, 2u);

  auto target = open_file_target(s, dir.file("bad.bin"));
  ASSERT_TRUE(target.has_value());
  ColumnHints hints;
  ASSERT_TRUE(write_file_row(*target, make_row({{"content", text("aGk=")}}), {}, hints, s).has_value());
  // The asterisk is not a base64 character. One row was already written, so the message says row
  // 2, while the count stays at 1 because the failed row is not added.
  auto bad = write_file_row(*target, make_row({{"content", text("a*Gk")}}), {}, hints, s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("field 'content' is not valid base64 (row 2): ")) << bad.error();
  EXPECT_EQ(target->rows, 1u);
}

}  // namespace
}  // namespace kx
