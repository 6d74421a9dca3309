/*
 * Feeds hand-made bytes to the line reader and, through read_rows, to the text and JSON Lines
 * formats. The tests rely on three answers from next_line: true with the line filled in, false at
 * the end of the file, or an error for one undecodable line. Such an error does not end the
 * reading at this level, while through read_rows it ends the read with a failed status. Line
 * numbers in errors and rows count from one over the lines of the file, blank and skipped ones
 * included.
 */
#include <gtest/gtest.h>

#include "engine/json/json_reader.hpp"
#include "nodes/file/file_encoding.hpp"
#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/file/json_lines_reader.hpp"
#include "nodes/file/line_reader.hpp"

namespace kx {
namespace line_readers_test {

using test::columns_of;
using test::fixture_path;
using test::options_for;
using test::read_rows;
using test::TempFolder;
using test::text_of;

using Names = std::vector<std::string>;

// A mark at the start of the file is dropped, but one that opens a later line is text and stays.
// Every carriage return before the line feed goes, so "b\r\r\n" gives "b", and the last line
// counts without a line feed.
TEST(LineReader, StripsLineEndsAndOnlyTheFirstByteOrderMark) {
  TempFolder tmp;
  // The literals are split after the mark because "a" and "b" are hex digits and would be read as
  // part of the \xBF escape.
  auto reader = open_line_reader(tmp.write("l.txt", "\xEF\xBB\xBF" "a\r\n\xEF\xBB\xBF" "b\r\r\n\nc"), "utf-8");
  ASSERT_TRUE(reader.has_value());
  std::vector<std::string> lines;
  std::string line;
  while (*next_line(*reader, line)) lines.push_back(line);
  EXPECT_EQ(lines, (Names{"a", "\xEF\xBB\xBF" "b", "", "c"}));
}

// UTF-16 is decoded whole, UTF-8 streamed: the same text gives the same lines.
TEST(LineReader, LineEndsAreTheSameInEveryEncoding) {
  TempFolder tmp;
  // The final "c\r" has no line feed, yet it must lose its carriage return too.
  const std::string text = "a\r\r\nb\r\n\r\nc\r";
  for (const char* encoding : {"utf-8", "utf-16", "latin1"}) {
    auto bytes = encode_text(text, encoding);
    ASSERT_TRUE(bytes.has_value());
    auto reader = open_line_reader(tmp.write("l.txt", bytes->bytes), encoding);
    ASSERT_TRUE(reader.has_value());
    std::vector<std::string> lines;
    std::string line;
    while (*next_line(*reader, line)) lines.push_back(line);
    EXPECT_EQ(lines, (Names{"a", "b", "", "c"})) << encoding;
  }
  // A file of the byte order mark alone is empty, as it is once decoded whole.
  auto mark = open_line_reader(tmp.write("m.txt", "\xEF\xBB\xBF"), "utf-8");
  // The file holds three bytes but no line, so the first call already answers false instead of
  // giving one empty line.
  ASSERT_TRUE(mark.has_value());
  std::string line;
  EXPECT_FALSE(*next_line(*mark, line));
}

TEST(LineReader, InvalidLineCanBePassedOver) {
  TempFolder tmp;
  auto reader = open_line_reader(tmp.write("l.txt", "ok\nbad\xC3\nnext\n"), "");
  ASSERT_TRUE(reader.has_value());
  std::string line;
  ASSERT_TRUE(*next_line(*reader, line));
  auto bad = next_line(*reader, line);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "line 2 is not valid UTF-8: choose the right encoding in the panel");
  ASSERT_TRUE(*next_line(*reader, line));
  EXPECT_EQ(line, "next");
}

// Lines are checked many at a time; a bad line anywhere (first in the buffer, amid
// others, across the end of the buffer, last) still fails alone under its number.
TEST(LineReader, InvalidLinesFailAloneWhereverTheyLie) {
  TempFolder tmp;
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  const std::string padding(100, 'x');
  // The file grows beyond one full read buffer, and every third line holds multi-byte characters,
  // so valid non-ASCII text surrounds the bad lines. The added 1 counts the line feed.
  for (int i = 0; bytes < kLineReadBufferSize + 5000; ++i) {
    lines.push_back("line " + std::to_string(i) + (i % 3 == 0 ? " caf\xC3\xA9 \xE6\x97\xA5 " : " plain ") + padding);
    bytes += lines.back().size() + 1;
  }
  // The lines that cross the ends of the first and the second (twice as large) buffer.
  const auto crossing_at = [&lines](std::size_t end) {
    std::size_t crossing = 0;
    for (std::size_t at = 0; at + lines[crossing].size() + 1 <= end; ++crossing) at += lines[crossing].size() + 1;
    return crossing;
  };
  const std::size_t first = crossing_at(kLineReadFirstBytes);
  // The first buffer ends at one unit and the second, holding two more, at three.
  const std::size_t second = crossing_at(3 * kLineReadFirstBytes);
  for (std::size_t bad : {std::size_t{0}, std::size_t{1}, std::size_t{500}, first - 1, first, first + 1, second,
                          lines.size() - 1}) {
    std::vector<std::string> file_lines = lines;
    // Even lines get a lead byte followed by a character that cannot continue it, odd lines a
    // three-byte sequence cut short by the line feed.
    file_lines[bad] += bad % 2 == 0 ? "\xC3(" : "\xE6\x97";
    std::string text;
    for (const std::string& l : file_lines) text += l + "\n";
    auto reader = open_line_reader(tmp.write("l.txt", text), "utf-8");
    ASSERT_TRUE(reader.has_value());
    std::string line;
    for (std::size_t i = 0; i < file_lines.size(); ++i) {
      auto got = next_line(*reader, line);
      if (i == bad) {
        ASSERT_FALSE(got.has_value()) << bad;
        EXPECT_EQ(got.error(), "line " + std::to_string(i + 1) +
                                   " is not valid UTF-8: choose the right encoding in the panel");
        // The next turn expects line i + 1, which shows that the bad line was consumed once and
        // took no neighbour with it.
        continue;
      }
      ASSERT_TRUE(got.has_value()) << bad << " line " << i + 1 << ": " << got.error();
      ASSERT_TRUE(*got);
      ASSERT_EQ(line, file_lines[i]) << bad;
    }
    EXPECT_FALSE(*next_line(*reader, line));
  }
}

// Each line is longer than three buffers, so it has to be pieced together from several reads. The
// second has no line feed and must still come out whole at the end of the file.
TEST(LineReader, LongLinesCrossTheReadBuffer) {
  TempFolder tmp;
  const std::string long_line(3 * kLineReadBufferSize + 17, 'x');
  auto reader = open_line_reader(tmp.write("l.txt", long_line + "\n" + long_line), "utf-8");
  ASSERT_TRUE(reader.has_value());
  std::string line;
  ASSERT_TRUE(*next_line(*reader, line));
  EXPECT_EQ(line, long_line);
  ASSERT_TRUE(*next_line(*reader, line));
  EXPECT_EQ(line, long_line);
  EXPECT_FALSE(*next_line(*reader, line));
}

TEST(LineReader, UnsupportedEncodingIsReportedAtOpen) {
  auto reader = open_line_reader(fixture_path("quoted.csv"), "ebcdic");
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error(), "unsupported encoding 'ebcdic' (use utf-8, utf-16, iso-8859-1, windows-1252 or ascii)");
}

TEST(TextLines, EveryLineIsARowAfterTheSkippedOnes) {
  TempFolder tmp;
  auto o = options_for("text");
  // Skips "a". The blank line is a row of its own, and the numbers 2 and 3 are places in the file,
  // not counts of the rows given.
  o.skip_rows = 1;
  auto r = read_rows(tmp.write("t.txt", "a\n\nb\n"), o);
  ASSERT_TRUE(r.status.has_value());
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"line", "line_number"}));
  EXPECT_EQ(text_of(r.rows[0], "line"), "");
  EXPECT_EQ(test::typed(*row_get(r.rows[0], "line_number")), test::typed(Value{std::int64_t{2}}));
  EXPECT_EQ(text_of(r.rows[1], "line"), "b");
  EXPECT_EQ(test::typed(*row_get(r.rows[1], "line_number")), test::typed(Value{std::int64_t{3}}));
}

// Skipping rows does not skip decoding: the bad byte lies in the one skipped line and still fails
// the read.
TEST(TextLines, UndecodableSkippedLineStillFails) {
  TempFolder tmp;
  auto o = options_for("txt");
  o.skip_rows = 1;
  auto r = read_rows(tmp.write("t.txt", "\xFF\nb\n"), o);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error(), "line 1 is not valid UTF-8: choose the right encoding in the panel");
}

TEST(JsonLines, RecordsBecomeRawAndContent) {
  auto r = read_rows(fixture_path("records.jsonl"), options_for("ndjson"));
  ASSERT_TRUE(r.status.has_value());
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"raw", "content"}));
  EXPECT_EQ(text_of(r.rows[0], "raw"), "{\"x\":1}");
  EXPECT_EQ(text_of(r.rows[1], "raw"), "[1,2]");
  const auto& content = std::get<Json>(*row_get(r.rows[0], "content"));
  EXPECT_EQ(content.at("x"), 1);
}

// A JSON string must not turn into a plain text value: content keeps the Json kind, and raw is the
// JSON text with its quotes.
TEST(JsonLines, ScalarContentIsHeldAsJson) {
  Row row = json_record_row(Json("text"));
  EXPECT_EQ(text_of(row, "raw"), "\"text\"");
  EXPECT_TRUE(std::holds_alternative<Json>(*row_get(row, "content")));
}

TEST(JsonLines, InvalidLineFailsWithItsNumber) {
  TempFolder tmp;
  auto r = read_rows(tmp.write("j.jsonl", "{\"a\": 1}\n\n{oops\n"), options_for("jsonl"));
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error(), "line 3 is not valid JSON: expected a member name in quotes at column 2");
  EXPECT_EQ(r.rows.size(), 1u);
}

}  // namespace
}  // namespace kx
