/*
 * Runs the file sink on rows built in memory and checks what it leaves behind: file names and
 * bytes, the rows it sends on, log lines, events and error texts. The simpler tests pass a context
 * made from the node's properties to test::run_sink and look into a WriterFolder of their own.
 * run_fed instead feeds rows from a second thread and packs the results into a FedRun, so that
 * runs with different worker settings can be compared piece by piece. The shared rows hold quotes,
 * delimiters, line breaks, Nulls and non-ASCII characters, where formats differ.
 */
#include "nodes/file/sink_file.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <functional>
#include <regex>

#include "engine/expr/date_format.hpp"
#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/file/file_sink_partitions.hpp"
#include "nodes/file/file_writer_test_support.hpp"
#include "nodes/file/sink_file_test_support.hpp"

namespace kx {
namespace sink_file_test {

using test::file_bytes;
using test::make_row;
using test::WriterFolder;

Value text(const char* s) { return Value{std::string(s)}; }
Value integer(std::int64_t v) { return Value{v}; }

// The text of a field read back; absent and Null fields as "".
std::string plain(const Row& row, std::string_view name) {
  const Value* v = row_get(row, name);
  return v == nullptr || is_null(*v) ? std::string() : value_to_text(*v);
}

// Two rows with what a format has to quote or escape: comma, semicolon, both quote characters,
// tab, LF, CR LF and a Null. The non-ASCII characters are ü and €, which windows-1252 can
// represent, so the same rows also serve the cp1252 case.
std::vector<Row> sample_rows() {
  return {
      make_row({{"id", integer(1)},
                {"name", text("Smith, John")},
                {"note", text("said \"hi\"\nthen left")},
                {"city", text("Z\xC3\xBCrich \xE2\x82\xAC")}}),
      make_row({{"id", integer(2)},
                {"name", text("O'Brien; \"Jr\"")},
                {"note", text("tab\there\r\nCRLF line")},
                {"city", Value{Null{}}}}),
  };
}

// Unlike plain, keeps an absent field apart from an empty one, so a missing column shows up in the
// failure message.
std::string text_field(const Row& row, std::string_view name) {
  const Value* v = row_get(row, name);
  return v ? value_to_text(*v) : "<absent>";
}

// The sample rows as JSON objects with their keys sorted.
Json sample_object(std::size_t i) {
  if (i == 0)
    return Json{{"city", "Z\xC3\xBCrich \xE2\x82\xAC"}, {"id", 1}, {"name", "Smith, John"},
                {"note", "said \"hi\"\nthen left"}};
  return Json{{"city", nullptr}, {"id", 2}, {"name", "O'Brien; \"Jr\""}, {"note", "tab\there\r\nCRLF line"}};
}

// The line readers join the lines of a quoted field with a line feed, so a
// CR LF inside a value reads back as LF.
void expect_sample_texts(const std::vector<Row>& back) {
  // An ASSERT in a helper ends just the helper, not the test that called it; here it keeps the
  // loop below from indexing rows that were not read.
  ASSERT_EQ(back.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Row expected = sample_rows()[i];
    for (const char* name : {"id", "name", "note", "city"}) {
      std::string want = plain(expected, name);
      // Drops the CR of the first CR LF, which is enough because no sample field has more than
      // one: "tab\there\r\nCRLF line" is expected back as "tab\there\nCRLF line".
      if (const auto cr = want.find("\r\n"); cr != std::string::npos) want.erase(cr, 1);
      EXPECT_EQ(plain(back[i], name), want) << "row " << i << " field " << name;
    }
  }
}

// The stricter sibling of expect_sample_texts: a workbook cell holds its text whole, so CR LF has
// to come back unchanged. plain turns both an absent field and a Null into "", so either is
// accepted for the second city.
void expect_sample_cells(const std::vector<Row>& back) {
  ASSERT_EQ(back.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Row expected = sample_rows()[i];
    for (const char* name : {"id", "name", "note", "city"}) {
      EXPECT_EQ(plain(back[i], name), plain(expected, name)) << "row " << i << " field " << name;
    }
  }
}

// The JSON readers put a whole record into one field, "content". Comparing it as Json also checks
// the types: id has to be a number, not "1", and the second city null, not "".
void expect_sample_json(const std::vector<Row>& back) {
  ASSERT_EQ(back.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Value* content = row_get(back[i], "content");
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(std::holds_alternative<Json>(*content));
    EXPECT_EQ(std::get<Json>(*content), sample_object(i));
  }
}

// One trip through a format: props go to the sink, read to the reader, and check gets the rows
// read back. The two settings have to agree, since the reader is told the encoding and delimiter
// here rather than learning them from the sink.
struct RoundTrip {
  const char* name;
  Json props;
  FileReadOptions read;
  std::function<void(const std::vector<Row>&)> check;
};

// An empty std::function converts to false, so a case without an adjustment gets the plain options
// for its format.
FileReadOptions read_options(const char* format, std::function<void(FileReadOptions&)> adjust = {}) {
  FileReadOptions o = test::options_for(format);
  if (adjust) adjust(o);
  return o;
}

// Each case writes the sample rows and reads them back with the project's own readers. The
// csv-utf16-crlf case also spells its settings loosely ("CSV " with a space, "UTF_16"), so it
// passes only while the sink normalises such names.
TEST(SinkFileRun, EveryFormatReadsBackToTheSameRows) {
  const RoundTrip cases[] = {
      {"csv", Json{{"format", "csv"}}, read_options("csv"), expect_sample_texts},
      {"csv-utf16-crlf",
       Json{{"format", "CSV "}, {"encoding", "UTF_16"}, {"lineEnding", "crlf"}, {"delimiter", ";"}},
       read_options("csv",
                    [](FileReadOptions& o) {
                      o.encoding = "utf-16";
                      o.delimiter = U';';
                    }),
       expect_sample_texts},
      {"tsv-cp1252", Json{{"format", "tsv"}, {"encoding", "windows-1252"}},
       read_options("tsv", [](FileReadOptions& o) { o.encoding = "windows-1252"; }), expect_sample_texts},
      {"jsonl", Json{{"format", "jsonl"}, {"jsonIndent", "4"}}, read_options("jsonl"), expect_sample_json},
      {"json-lines", Json{{"format", "json"}, {"jsonStructure", "lines"}}, read_options("jsonl"), expect_sample_json},
      {"json-array", Json{{"format", "json"}, {"jsonIndent", "2"}},
       read_options("json", [](FileReadOptions& o) { o.json_whole_value = false; }), expect_sample_json},
      {"xml", Json{{"format", "xml"}, {"lineEnding", "crlf"}}, read_options("xml"),
       [](const std::vector<Row>& back) {
         // The xml reader returns the document as one row with its text in "content", so the
         // records have to be parsed out here before they can be compared.
         ASSERT_EQ(back.size(), 1u);
         pugi::xml_document doc;
         const std::string content = text_field(back[0], "content");
         // parse_eol turns a literal CR LF or lone CR into LF. A carriage return written raw would
         // be lost at this point, and the check of the second note below would fail.
         ASSERT_TRUE(doc.load_string(content.c_str(), pugi::parse_default | pugi::parse_eol));
         std::vector<Row> records;
         for (auto record : doc.child("records").children("record")) {
           Row row = row_new();
           // Fields are set in document order, so the column check at the end of this lambda also
           // pins the order of the elements: city, id, name, note, sorted by name and not as in
           // the sample rows.
           for (auto field : record.children()) row_set(row, field.name(), Value{std::string(field.text().get())});
           records.push_back(std::move(row));
         }
         // Line breaks inside values come back as they were: a carriage return is written
         // as a character reference, which the parser does not normalise.
         ASSERT_EQ(records.size(), 2u);
         EXPECT_EQ(plain(records[0], "note"), "said \"hi\"\nthen left");
         EXPECT_EQ(plain(records[1], "note"), "tab\there\r\nCRLF line");
         EXPECT_EQ(plain(records[1], "name"), "O'Brien; \"Jr\"");
         EXPECT_EQ(plain(records[0], "city"), "Z\xC3\xBCrich \xE2\x82\xAC");
         EXPECT_EQ(plain(records[1], "city"), "");
         EXPECT_EQ(test::columns_of(records[0]), (std::vector<std::string>{"city", "id", "name", "note"}));
       }},
      {"excel", Json{{"format", "excel"}}, read_options("excel"), expect_sample_cells},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriterFolder dir;
    Json props = c.props;
    // The extension says nothing about the format, so each case depends on its format property
    // alone.
    props["path"] = dir.file("out.dat");
    const std::string run_id = std::string("roundtrip-") + c.name;
    auto run = test::run_sink(test::sink_context(run_id, props), sample_rows());
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.dat"});  // no temporary file left
    auto back = test::read_rows(dir.file("out.dat"), c.read);
    ASSERT_TRUE(back.status.has_value()) << back.status.error();
    c.check(back.rows);
  }
}

// Follows one value of each kind through a workbook and back. Some kinds change on the way: the
// Decimal 12.50 returns as the Float 12.5, and the DateTime as a String with the same text.
TEST(SinkFileRun, ExcelCellsKeepTheirKinds) {
  WriterFolder dir;
  const std::vector<Row> rows = {make_row({{"i", integer(7)},
                                           {"f", Value{2.5}},
                                           {"d", Value{*decimal_parse("12.50")}},
                                           {"b", Value{true}},
                                           {"t", Value{DateTime{"2024-05-01 10:00:00"}}},
                                           {"n", Value{Null{}}},
                                           {"s", text("two\nlines")}})};
  auto run = test::run_sink(test::sink_context("excel-kinds", Json{{"format", "excel"}, {"path", dir.file("k.xlsx")}}),
                            rows);
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  auto back = test::read_rows(dir.file("k.xlsx"), test::options_for("excel"));
  ASSERT_TRUE(back.status.has_value()) << back.status.error();
  ASSERT_EQ(back.rows.size(), 1u);
  const Row& r = back.rows[0];
  EXPECT_EQ(test::typed(*row_get(r, "i")), "Int 7");
  EXPECT_EQ(test::typed(*row_get(r, "f")), "Float 2.5");
  EXPECT_EQ(test::typed(*row_get(r, "d")), "Float 12.5");
  EXPECT_EQ(test::typed(*row_get(r, "b")), "Bool true");
  EXPECT_EQ(test::typed(*row_get(r, "t")), "String 2024-05-01 10:00:00");
  EXPECT_EQ(test::typed(*row_get(r, "s")), "String two\nlines");
  const Value* n = row_get(r, "n");
  // A blank cell may come back as a Null or as no field at all; both count as empty.
  EXPECT_TRUE(n == nullptr || is_null(*n));
}

// Follows a plain run to its three reports: the result row on the output, the completion event and
// the returned outcome. The row count has to be the same in each of them.
TEST(SinkFileRun, ResultRowAndCompletionEvent) {
  WriterFolder dir;
  const std::string path = dir.file("three.csv");
  std::vector<Row> rows;
  for (int i = 1; i <= 3; ++i) rows.push_back(make_row({{"n", integer(i)}}));
  // Events are looked up by run id, so a fresh id keeps those of other runs out of the counts
  // below.
  const std::string run_id = test::unique_run_id("result-row");
  auto run = test::run_sink(test::sink_context(run_id, Json{{"path", path}}), std::move(rows));
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(file_bytes(path), "n\n1\n2\n3\n");
  ASSERT_EQ(run.output.size(), 1u);
  const Row& out = run.output[0];
  EXPECT_EQ(test::columns_of(out), (std::vector<std::string>{"status", "rows_written", "bytes_written", "file_path",
                                                             "completed_at", "error_message", "duration_ms"}));
  EXPECT_EQ(test::typed(*row_get(out, "status")), "String ok");
  EXPECT_EQ(test::typed(*row_get(out, "rows_written")), "Int 3");
  // The header and three rows are four lines of two bytes each: "n\n1\n2\n3\n" makes 8.
  EXPECT_EQ(test::typed(*row_get(out, "bytes_written")), "Int 8");
  EXPECT_EQ(test::typed(*row_get(out, "file_path")), "String " + path);
  EXPECT_EQ(test::typed(*row_get(out, "error_message")), "String ");
  ASSERT_TRUE(std::holds_alternative<DateTime>(*row_get(out, "completed_at")));
  // The date and time are separated by T, the fraction of a second is optional, and the offset
  // from UTC has to be there in digits, as in +02:00; a bare Z would not match.
  EXPECT_TRUE(std::regex_match(std::get<DateTime>(*row_get(out, "completed_at")).text,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d)")));
  auto stats = test::completed_stats(run_id);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->rows_in, 3u);
  // rows_out counts the rows written to the file, so it is 3 although a single result row went to
  // the output.
  EXPECT_EQ(stats->rows_out, 3u);
  EXPECT_EQ(stats->rows_rejected, 0u);
  EXPECT_EQ(run.outcome->rows_out, 3u);
}

// Seven rows end in four files. "A/B" and "A:B" both become A_B in a name and so share a file,
// while the Null and the row without the field go to _empty. The path has no partition token, so
// the value is put before the extension: orders_IT.csv.
TEST(SinkFileRun, PartitionByFieldWritesOneFilePerSanitizedValue) {
  WriterFolder dir;
  std::vector<Row> rows;
  for (const char* country : {"IT", "FR", "A/B", "IT", "A:B"}) rows.push_back(make_row({{"country", text(country)}}));
  rows.push_back(make_row({{"country", Value{Null{}}}}));
  rows.push_back(make_row({}));
  const Json props{{"path", dir.file("orders.csv")}, {"partition", "field"}, {"partitionField", "country"},
                   {"writeHeader", "false"}};
  auto run = test::run_sink(test::sink_context("by-field", props), std::move(rows));
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"orders_A_B.csv", "orders_FR.csv", "orders_IT.csv",
                                                     "orders__empty.csv"}));
  // Just the file name is sanitized; the values inside keep their slash and colon.
  EXPECT_EQ(file_bytes(dir.file("orders_A_B.csv")), "A/B\nA:B\n");
  EXPECT_EQ(file_bytes(dir.file("orders_IT.csv")), "IT\nIT\n");
  // The column list is the first row's: a row without the field writes an empty one.
  EXPECT_EQ(file_bytes(dir.file("orders__empty.csv")), "\n\n");
  // There is one result row per file, sorted by path and not by first appearance: IT came first in
  // the input but is third here. The counts 2, 1, 2 and 2 add up to the seven input rows.
  ASSERT_EQ(run.output.size(), 4u);
  std::vector<std::string> paths;
  std::vector<std::string> counts;
  for (const Row& r : run.output) {
    paths.push_back(plain(r, "file_path"));
    counts.push_back(plain(r, "rows_written"));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{dir.file("orders_A_B.csv"), dir.file("orders_FR.csv"),
                                             dir.file("orders_IT.csv"), dir.file("orders__empty.csv")}));
  EXPECT_EQ(counts, (std::vector<std::string>{"2", "1", "2", "2"}));
}

// No partitionField is given, yet the rows are split by created_at. Three date spellings are read,
// with and without time and offset. "yesterday" and the row that lacks the field go to _unknown,
// which gives the count of 2 in the single warning.
TEST(SinkFileRun, PartitionByDateWarnsAboutUnreadableDates) {
  WriterFolder dir;
  std::vector<Row> rows;
  for (const char* when : {"2024-05-01T23:30:00+02:00", "2024-05-31", "yesterday", "2024-06-02 08:00"})
    rows.push_back(make_row({{"created_at", text(when)}}));
  rows.push_back(make_row({{"id", integer(1)}}));
  const std::string run_id = test::unique_run_id("by-date");
  const Json props{{"path", dir.file("${partition}/log.jsonl")}, {"format", "jsonl"}, {"partition", "date"},
                   {"partitionGranularity", "month"}};
  auto run = test::run_sink(test::sink_context(run_id, props), std::move(rows));
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  // The partition token stands for a folder here, so these are folder names; the sink has to
  // create each folder before it can put log.jsonl into it.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"2024-05", "2024-06", "_unknown"}));
  EXPECT_EQ(file_bytes(dir.file("2024-05/log.jsonl")),
            "{\"created_at\":\"2024-05-01T23:30:00+02:00\"}\n{\"created_at\":\"2024-05-31\"}\n");
  EXPECT_EQ(file_bytes(dir.file("_unknown/log.jsonl")), "{\"created_at\":\"yesterday\"}\n{\"id\":1}\n");
  EXPECT_EQ(test::log_lines(run_id),
            std::vector<std::string>{
                "warn|panel|2 row(s) without a readable date in the partition field went to the '_unknown' partition"});
}

// The limit is checked before a row is written, not after, so a file may end above it: at 1000
// bytes it is still below 1048 and takes an eleventh row.
TEST(SinkFileRun, PartitionBySizeStartsANewFileOnceTheLimitIsReached) {
  WriterFolder dir;
  std::vector<Row> rows;
  const std::string value(99, 'x');  // 100 bytes per line
  for (int i = 0; i < 25; ++i) rows.push_back(make_row({{"v", Value{value}}}));
  // 0.001 MB is 1048.576 bytes, cut to 1048. The header is switched off so that the file sizes are
  // plain multiples of the 100-byte lines.
  const Json props{{"path", dir.file("part.csv")}, {"partition", "size"}, {"partitionMaxMb", "0.001"},
                   {"writeHeader", "false"}};
  auto run = test::run_sink(test::sink_context("by-size", props), std::move(rows));
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  // 1048 bytes: a file takes rows until it holds 1100 bytes, so 11 + 11 + 3.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"part_1.csv", "part_2.csv", "part_3.csv"}));
  EXPECT_EQ(file_bytes(dir.file("part_1.csv")).size(), 1100u);
  EXPECT_EQ(file_bytes(dir.file("part_2.csv")).size(), 1100u);
  EXPECT_EQ(file_bytes(dir.file("part_3.csv")).size(), 300u);
  ASSERT_EQ(run.output.size(), 3u);
  EXPECT_EQ(plain(run.output[2], "rows_written"), "3");
}

TEST(SinkFileRun, TooManyOpenPartitionsEndTheNode) {
  WriterFolder dir;
  std::vector<Row> rows;
  // 1001 distinct values are one more than the limit the message names, so the failure comes with
  // the last row, when a thousand partitions are already open and have to be cleaned up.
  for (int i = 0; i < 1001; ++i) rows.push_back(make_row({{"k", integer(i)}}));
  const Json props{{"path", dir.file("p.csv")}, {"partition", "field"}, {"partitionField", "k"}};
  auto run = test::run_sink(test::sink_context("too-many", props), std::move(rows));
  ASSERT_FALSE(run.outcome.has_value());
  EXPECT_EQ(run.outcome.error(),
            "sink_file sink1: more than 1000 partitions open at once: choose a field with fewer distinct values");
  EXPECT_TRUE(dir.entries().empty());  // nothing half-written under a final name
  EXPECT_TRUE(run.output.empty());
}

// Covers names that are known only at run time: a lane variable written with spaces inside the
// braces, a sequence number and today's date.
TEST(SinkFileRun, NameTokensAndLaneVariables) {
  WriterFolder dir;
  dir.write("out_1.csv", "old");
  dir.write("out_2.csv", "old");
  // out_1.csv and out_2.csv are taken, so the sequence token has to settle on 3 and leave both old
  // files alone.
  const Json props{{"path", "${ DIR }/out_${seq}.csv"}};
  auto run = test::run_sink(test::sink_context("tokens", props, Variables{{"DIR", Value{dir.path.string()}}}),
                            {make_row({{"a", integer(1)}})});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(file_bytes(dir.file("out_3.csv")), "a\n1\n");
  EXPECT_EQ(file_bytes(dir.file("out_1.csv")), "old");

  // The date is read before and after the run, because midnight may pass in between; the file may
  // carry either day.
  const std::string day_before = write_date(local_now().wall.days);
  auto dated = test::run_sink(test::sink_context("tokens-date", Json{{"path", dir.file("d_${date}.csv")}}), {});
  const std::string day_after = write_date(local_now().wall.days);
  ASSERT_TRUE(dated.outcome.has_value()) << dated.outcome.error();
  const std::string written = plain(dated.output.at(0), "file_path");
  EXPECT_TRUE(written == dir.file("d_" + day_before + ".csv") || written == dir.file("d_" + day_after + ".csv"))
      << written;
  EXPECT_TRUE(std::filesystem::exists(written));
}

// The four modes run one after another on the same data.csv, and each step relies on the bytes the
// one before it left, so their order matters.
TEST(SinkFileRun, WriteModes) {
  WriterFolder dir;
  const std::string path = dir.write("data.csv", "a\n1\n");
  const std::vector<Row> one = {make_row({{"a", integer(2)}})};

  // With writeHeader at "auto", appending to a file that already has content adds no second
  // header: "a\n1\n" grows by "2\n" alone.
  auto appended = test::run_sink(
      test::sink_context("mode-append", Json{{"path", path}, {"mode", "append"}, {"writeHeader", "auto"}}), one);
  ASSERT_TRUE(appended.outcome.has_value()) << appended.outcome.error();
  EXPECT_EQ(file_bytes(path), "a\n1\n2\n");

  // Mode "new" keeps data.csv and takes the next free name, data_1.csv. The result row has to
  // carry the name really used, not the one configured.
  auto fresh = test::run_sink(test::sink_context("mode-new", Json{{"path", path}, {"mode", "new"}}), one);
  ASSERT_TRUE(fresh.outcome.has_value()) << fresh.outcome.error();
  EXPECT_EQ(file_bytes(dir.file("data_1.csv")), "a\n2\n");
  EXPECT_EQ(plain(fresh.output.at(0), "file_path"), dir.file("data_1.csv"));

  auto refused = test::run_sink(test::sink_context("mode-error", Json{{"path", path}, {"mode", "error"}}), one);
  ASSERT_FALSE(refused.outcome.has_value());
  EXPECT_EQ(refused.outcome.error(), "sink_file sink1: file '" + path + "' already exists (write mode 'error')");
  EXPECT_EQ(file_bytes(path), "a\n1\n2\n");

  // No mode is given, so this also pins the default: the file is replaced, and the rows appended
  // earlier are gone.
  auto replaced = test::run_sink(test::sink_context("mode-overwrite", Json{{"path", path}}), one);
  ASSERT_TRUE(replaced.outcome.has_value()) << replaced.outcome.error();
  EXPECT_EQ(file_bytes(path), "a\n2\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"data.csv", "data_1.csv"}));
}

// A late failure must not cost the user the old file. 3000 good rows are followed by a bad one, so
// the error names row 3001, counted from 1, and by then the sink has accepted plenty of output.
TEST(SinkFileRun, FailedRunLeavesTheReplacedFileWhole) {
  WriterFolder dir;
  const std::string path = dir.write("blob.bin", "previous content");
  std::vector<Row> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back(make_row({{"content", text("aGVsbG8=")}}));
  rows.push_back(make_row({{"content", text("not*base64")}}));
  auto run = test::run_sink(test::sink_context("half-written", Json{{"path", path}, {"format", "binary"}}),
                            std::move(rows));
  ASSERT_FALSE(run.outcome.has_value());
  // rfind with position 0 tests for a prefix: the text after the colon comes from the decoder and
  // is not pinned here.
  EXPECT_EQ(run.outcome.error().rfind("sink_file sink1: field 'content' is not valid base64 (row 3001): ", 0), 0u)
      << run.outcome.error();
  EXPECT_EQ(file_bytes(path), "previous content");
  // blob.bin is the sole entry, so the temporary file is gone as well. No result row and no
  // completion event may follow, or a later node would take the run for a success.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"blob.bin"});
  EXPECT_TRUE(run.output.empty());
  EXPECT_FALSE(test::completed_stats("half-written").has_value());
}

// Without rows, the outcome depends on the partitioning. A single file is still written, as a
// valid empty JSON array; with partitions by field there is no value to name a file after, so none
// is made.
TEST(SinkFileRun, EmptyInput) {
  WriterFolder dir;
  auto single = test::run_sink(test::sink_context("empty-one", Json{{"path", dir.file("e.json")}, {"format", "json"}}),
                               {});
  ASSERT_TRUE(single.outcome.has_value()) << single.outcome.error();
  EXPECT_EQ(file_bytes(dir.file("e.json")), "[\n]\n");
  ASSERT_EQ(single.output.size(), 1u);
  EXPECT_EQ(plain(single.output[0], "file_path"), dir.file("e.json"));

  auto none = test::run_sink(
      test::sink_context("empty-field", Json{{"path", dir.file("p.csv")}, {"partition", "field"},
                                             {"partitionField", "k"}}),
      {});
  ASSERT_TRUE(none.outcome.has_value()) << none.outcome.error();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"e.json"});
  // Nodes further on still get one result row when no file was written; its path is empty and its
  // counts are 0.
  ASSERT_EQ(none.output.size(), 1u);
  EXPECT_EQ(plain(none.output[0], "file_path"), "");
  EXPECT_EQ(plain(none.output[0], "rows_written"), "0");
  EXPECT_EQ(plain(none.output[0], "bytes_written"), "0");
}

// The mapping shapes the file but not the replayed rows. In the file, b is renamed to B and comes
// first, a keeps its name because no outputName is given, and c is left out; the output rows still
// have a, b and c.
TEST(SinkFileRun, ReplayPassesTheInputRowsOnUnmapped) {
  WriterFolder dir;
  const Json props{{"path", dir.file("r.csv")},
                   {"outputMode", "replay"},
                   {"fileColumns", R"([{"sourceField":"b","outputName":"B"},{"sourceField":"a"}])"}};
  auto run = test::run_sink(test::sink_context("replay", props),
                            {make_row({{"a", integer(1)}, {"b", text("x")}, {"c", text("dropped")}}),
                             make_row({{"a", integer(2)}, {"b", text("y")}})});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(file_bytes(dir.file("r.csv")), "B,a\nx,1\ny,2\n");
  ASSERT_EQ(run.output.size(), 2u);
  EXPECT_EQ(test::columns_of(run.output[0]), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(plain(run.output[1], "b"), "y");
}

// Runs with no output channel: the result row then has nowhere to go, and that must not be taken
// for a failure.
TEST(SinkFileRun, NoOutputConnectedStillWrites) {
  WriterFolder dir;
  auto run = test::run_sink(test::sink_context("no-output", Json{{"path", dir.file("n.csv")}}),
                            {make_row({{"a", integer(1)}})}, false);
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(file_bytes(dir.file("n.csv")), "a\n1\n");
}

// One é in the first file and two € in the second make 3, reported in one warning for the whole
// run and not one per file. Characters are counted, not bytes: é takes two bytes in UTF-8 but
// gives a single '?'.
TEST(SinkFileRun, UnrepresentableCharactersAreCountedOverAllFiles) {
  WriterFolder dir;
  const std::string run_id = test::unique_run_id("unmappable");
  const Json props{{"path", dir.file("u.txt")}, {"format", "text"}, {"encoding", " ASCII "},
                   {"partition", "field"}, {"partitionField", "k"}};
  auto run = test::run_sink(test::sink_context(run_id, props),
                            {make_row({{"k", text("a")}, {"content", text("caf\xC3\xA9")}}),
                             make_row({{"k", text("b")}, {"content", text("\xE2\x82\xAC\xE2\x82\xAC")}})});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(file_bytes(dir.file("u_a.txt")), "caf?\n");
  EXPECT_EQ(test::log_lines(run_id),
            std::vector<std::string>{"warn|panel|3 character(s) cannot be represented in ascii and were written as '?'"});
}

// Settings that cannot work have to fail with the node's id in front and leave no file. The mode
// "Overwrite" is refused because of its capital letter, although the format and encoding names
// accept loose spelling.
TEST(SinkFileRun, StartFailuresAreWrappedWithTheNodeId) {
  WriterFolder dir;
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "sink_file sink1: output file path not specified."},
      {Json{{"path", "  "}}, "sink_file sink1: output file path not specified."},
      {Json{{"path", dir.file("x.csv")}, {"mode", "Overwrite"}}, "sink_file sink1: unknown write mode 'Overwrite'"},
      {Json{{"path", dir.file("x.csv")}, {"partition", "field"}},
       "sink_file sink1: partition by field: choose the partition field"},
      {Json{{"path", "${OUT}/x.csv"}},
       "sink_file sink1: the path '${OUT}/x.csv' uses ${OUT}, but no variable with that name is set (lane variables, "
       "shared variables of the project, or the active profile)"},
      {Json{{"path", dir.file("x.xlsx")}, {"format", "excel"}, {"sheetName", "a:b"}},
       "sink_file sink1: invalid sheet name 'a:b': "},
  };
  for (const auto& [props, message] : cases) {
    auto run = test::run_sink(test::sink_context("start-fail", props), {make_row({{"a", integer(1)}})});
    ASSERT_FALSE(run.outcome.has_value()) << props.dump();
    // Compares a prefix as long as the expected message, since the sheet name case ends in ": "
    // and is followed by a reason that is not pinned.
    EXPECT_EQ(run.outcome.error().substr(0, message.size()), message);
  }
  EXPECT_TRUE(dir.entries().empty());
}

// Checks the order at the end of a run: files get their final names, then the command runs once
// for each file, and the webhook gets a single call that lists them all.
TEST(SinkFileRun, CompletionActionsRunAfterTheFilesAreClosed) {
  WriterFolder dir;
  test::HookServer server;
  const std::string log = dir.file("cmd.log");
  const std::string run_id = test::unique_run_id("actions-run");
  const Json props{{"path", dir.file("out/o.csv")},
                   {"partition", "field"},
                   {"partitionField", "k"},
                   {"postCommand", "wc -l < ${file} >> '" + log + "'"},
                   {"webhookUrl", server.url()}};
  auto run = test::run_sink(test::sink_context(run_id, props),
                            {make_row({{"k", text("b")}}), make_row({{"k", text("a")}}), make_row({{"k", text("a")}})});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  // The command saw each complete file under its final name, in path order.
  EXPECT_EQ(file_bytes(log), "3\n2\n");
  const auto bodies = server.received();
  ASSERT_EQ(bodies.size(), 1u);
  const Json body = Json::parse(bodies[0]);
  EXPECT_EQ(body["node"], "Orders file");
  EXPECT_EQ(body["run_id"], run_id);
  EXPECT_EQ(body["rows_written"], 3);
  EXPECT_EQ(body["completed_at"], plain(run.output.at(0), "completed_at"));
  // o_a.csv holds "k\na\na\n", 6 bytes, and o_b.csv holds "k\nb\n", 4 bytes. The header counts
  // towards the bytes but not towards rows_written.
  EXPECT_EQ(body["files"], (Json{{{"file_path", dir.file("out/o_a.csv")}, {"rows_written", 2}, {"bytes_written", 6}},
                                 {{"file_path", dir.file("out/o_b.csv")}, {"rows_written", 1}, {"bytes_written", 4}}}));
  EXPECT_EQ(test::log_lines(run_id),
            (std::vector<std::string>{"info|panel|post-write command done for " + dir.file("out/o_a.csv"),
                                      "info|panel|post-write command done for " + dir.file("out/o_b.csv")}));
}

// Without files there is nothing to run the command on, but the webhook is still called, with an
// empty list and a row count of 0.
TEST(SinkFileRun, WebhookWithoutFilesAndItsWarnings) {
  WriterFolder dir;
  test::HookServer server;
  // An error answer from the webhook gives a warning and no more: the run still succeeds, unlike
  // one whose post-write command fails.
  server.status = 503;
  const std::string run_id = test::unique_run_id("hook-empty");
  const Json props{{"path", dir.file("p.csv")}, {"partition", "field"}, {"partitionField", "k"},
                   {"postCommand", "touch '" + dir.file("ran") + "'"}, {"webhookUrl", server.url()}};
  auto run = test::run_sink(test::sink_context(run_id, props), {});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_TRUE(dir.entries().empty());  // no file, so no command
  ASSERT_EQ(server.received().size(), 1u);
  const Json body = Json::parse(server.received()[0]);
  EXPECT_EQ(body["files"], Json::array());
  EXPECT_EQ(body["rows_written"], 0);
  EXPECT_EQ(test::log_lines(run_id),
            std::vector<std::string>{"warn|panel|completion webhook answered 503 Service Unavailable"});
}

// A failing command fails the node, with the exit code and the text from its stderr in the
// message, and no result row is sent.
TEST(SinkFileRun, FailingCommandFailsTheNodeAndEmitsNothing) {
  WriterFolder dir;
  const Json props{{"path", dir.file("f.csv")}, {"postCommand", "echo nope >&2; exit 4"}};
  auto run = test::run_sink(test::sink_context("cmd-fail", props), {make_row({{"a", integer(1)}})});
  ASSERT_FALSE(run.outcome.has_value());
  EXPECT_EQ(run.outcome.error(), "sink_file sink1: post-write command failed (exit code: 4): nope");
  EXPECT_TRUE(run.output.empty());
  // The command runs after the file is in place, so its failure does not take the file back.
  EXPECT_EQ(file_bytes(dir.file("f.csv")), "a\n1\n");
}

// A partition puts a row's text into the path: where bash would evaluate the path,
// the post-write command runs for no file and the node fails with the reason.
TEST(SinkFileRun, PostWriteCommandRefusedWhereThePathWouldBeEvaluated) {
  // Bash evaluates the text inside $(( )), array subscripts included, so quoting the path cannot
  // keep it literal there. The value of k is chosen to look like such a subscript.
  WriterFolder dir;
  const Json props{{"path", dir.file("o.csv")}, {"partition", "field"}, {"partitionField", "k"},
                   {"postCommand", "touch '" + dir.file("ran") + "'; echo $(( ${file} ))"}};
  auto run = test::run_sink(test::sink_context("cmd-refused", props), {make_row({{"k", text("a[$(touch X)]")}})});
  ASSERT_FALSE(run.outcome.has_value());
  // The one entry is the written file. "ran" is missing, so the touch before the arithmetic did
  // not run either: the command is refused as a whole, before it starts. The file's name is taken
  // from the folder, so the test does not depend on how k is sanitized.
  ASSERT_EQ(dir.entries().size(), 1u);
  EXPECT_EQ(run.outcome.error(), "sink_file sink1: post-write command refused for " + dir.file(dir.entries()[0]) +
                                     ": the value of ${file} stands inside \"$(( ))\", \"(( ))\", \"${ }\", an array "
                                     "subscript or nested \"` `\", or after a \"$'...'\" quote, where a value cannot be "
                                     "quoted");
  EXPECT_TRUE(run.output.empty());
}

// A long input arrives in many batches whose rows are given back for reuse: every
// line, in order, and the counts, in CSV and TSV, with texts that need quoting and
// rows of another layout amid the rest.
TEST(SinkFileRun, ManyRowsKeepTheirOrderBytesAndCounts) {
  constexpr int kRows = 20000;
  // The test's own quoting, kept apart from the sink's code so that an error there cannot hide. A
  // text is quoted just when it holds the delimiter, a quote or a line break, and inner quotes are
  // doubled: name 7, with "quotes" becomes "name 7, with ""quotes""".
  const auto cell = [](const std::string& text, char delimiter) {
    if (text.find_first_of(std::string{delimiter, '"', '\n', '\r'}) == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
  };
  for (const char* format : {"csv", "tsv"}) {
    const char delimiter = std::string(format) == "csv" ? ',' : '\t';
    WriterFolder dir;
    const std::string path = dir.file(std::string("many.") + format);
    std::vector<Row> rows;
    std::string expected = std::string("id") + delimiter + "name" + delimiter + "amount\n";
    for (int i = 0; i < kRows; ++i) {
      std::string name = "name " + std::to_string(i);
      if (i % 7 == 0) name += ", with \"quotes\"";
      // A tab forces quotes in TSV but not in CSV, and the comma above does the reverse, so the
      // two formats expect different bytes for the same rows.
      if (i % 11 == 0) name += "\tand a tab";
      if (i % 13 == 0) name += "\nover two lines";
      const Value amount = i % 5 == 0 ? Value{Null{}} : Value{static_cast<double>(i) + 0.5};
      // Twenty of the 20000 rows have their columns in reverse order. Their values still have to
      // land under id, name and amount, as the first row set them, so the expected line below is
      // the same for both layouts.
      if (i % 1000 == 999) {
        rows.push_back(make_row({{"amount", amount}, {"name", name}, {"id", integer(i)}}));
      } else {
        rows.push_back(make_row({{"id", integer(i)}, {"name", name}, {"amount", amount}}));
      }
      expected += std::to_string(i) + delimiter + cell(name, delimiter) + delimiter +
                  (i % 5 == 0 ? std::string() : std::to_string(i) + ".5") + "\n";
    }
    const std::string run_id = test::unique_run_id(std::string("many-") + format);
    auto run = test::run_sink(test::sink_context(run_id, Json{{"path", path}, {"format", format}}), std::move(rows));
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    // A plain comparison keeps a failure from printing two texts of many thousand lines, as
    // EXPECT_EQ would try to do.
    EXPECT_TRUE(file_bytes(path) == expected) << format;
    ASSERT_EQ(run.output.size(), 1u);
    EXPECT_EQ(test::typed(*row_get(run.output[0], "rows_written")), "Int " + std::to_string(kRows));
    EXPECT_EQ(test::typed(*row_get(run.output[0], "bytes_written")), "Int " + std::to_string(expected.size()));
    EXPECT_EQ(run.outcome->rows_in, static_cast<std::uint64_t>(kRows));
  }
}

// Rows of varied lengths and kinds: texts that need quotes (delimiters, quotes,
// CR LF), characters windows-1252 lacks, a few lines longer than the write buffer,
// rows of another layout (columns reordered, one missing, one more) amid the rest
// and, with `empty_first`, rows without columns at the start.
std::vector<Row> varied_rows(int count, bool empty_first) {
  // The last literal is split because a hex escape takes as many hex digits as follow: without the
  // break, the "d" would become part of \xBC. Its slash makes a partition by region sanitize the
  // name.
  static const char* const kRegions[] = {"north", "south", "east", "west", "Ost/S\xC3\xBC" "d"};
  std::vector<Row> rows;
  if (empty_first)
    for (int i = 0; i < 3; ++i) rows.push_back(make_row({}));
  for (int i = 0; i < count; ++i) {
    // The length runs from 0 to 96 and is the same on each call, so that runs can be compared. The
    // product has to fit an int, which holds for counts up to about 271,000.
    std::string name = "n" + std::to_string(i) + std::string(static_cast<std::size_t>(i * 7919 % 97), 'x');
    if (i % 7 == 0) name += ", \"q\"";
    if (i % 11 == 0) name += "\ttab";
    if (i % 13 == 0) name += "\r\nline";
    if (i % 17 == 0) name += ";'semi'";
    // windows-1252 has ü and € but neither ✓ nor the last character, so each such row adds two
    // replacements to the sink's warning.
    if (i % 19 == 0) name += " Z\xC3\xBCrich \xE2\x82\xAC \xE2\x9C\x93 \xF0\x9D\x84\x9E";
    if (i % 2003 == 0) name += std::string(70000, 'L');
    const Value amount = i % 5 == 0 ? Value{Null{}} : Value{static_cast<double>(i) + 0.25};
    const Value region{std::string(kRegions[i % 5])};
    // For 3000 rows this picks rows 0, 997, 1994 and 2991. Row 0 matters most: where the plan
    // names no fields, its layout decides the columns, and it has extra but no amount.
    if ((i >= 8000 && i < 8300) || i % 997 == 0) {
      rows.push_back(make_row({{"region", region}, {"name", Value{name}}, {"id", integer(i)}, {"extra", Value{true}}}));
    } else {
      rows.push_back(make_row({{"id", integer(i)}, {"name", Value{name}}, {"amount", amount}, {"region", region}}));
    }
  }
  return rows;
}

// What one run left behind, in a form that two runs can be compared in: anything that differs
// between equal runs, such as times and the temporary folder's path, is taken out.
struct FedRun {
  NodeOutcome outcome;
  std::vector<std::string> files;    // name and bytes of every file left in the folder
  std::vector<std::string> results;  // the output rows without their times, paths relative to the folder
  std::vector<std::string> logs;
};

// The fields of varied_rows, as the plan names them to the sink.
const Json kVariedFields = Json{{"inputFields", {"id", "name", "amount", "region", "extra"}}};

// One run over rows sent from a thread of their own in runs of varied length, so
// the sink receives batches of many sizes.
FedRun run_fed(const Json& props, const std::string& path_name, bool empty_first, SinkFileWorkers workers,
               const Json& config = kVariedFields) {
  WriterFolder dir;
  Json with_path = props;
  with_path["path"] = dir.file(path_name);
  const std::string run_id = test::unique_run_id("fed");
  NodeContext ctx = test::sink_context(run_id, with_path);
  ctx.spec["config"] = config;
  auto [in_tx, in_rx] = row_channel(300);
  // The output is read only after the sink has returned, so the channel has to hold whatever it
  // sends: up to 3003 rows when a replay passes the input on.
  auto [out_tx, out_rx] = row_channel(20000);
  // The sending end moves into the thread's function and is destroyed with it, which closes the
  // input and lets the sink finish. If it stayed in this function, the sink would go on waiting
  // for rows.
  std::jthread producer([&, tx = std::move(in_tx)]() mutable {
    std::vector<Row> rows = varied_rows(3000, empty_first);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // A sink that fails early stops receiving; the producer then has to leave, or the join below
      // might wait for it.
      if (tx.send(std::move(rows[i])) != SendStatus::Sent) return;
      if (i % (37 + i % 211) == 0) std::this_thread::sleep_for(std::chrono::microseconds(i % 300));
    }
  });
  FedRun run{run_sink_file(ctx, std::move(in_rx), std::move(out_tx), workers), {}, {}, {}};
  // Assigning an empty jthread joins the old one, so the producer has ended before its run is
  // examined.
  producer = {};
  const std::string prefix = dir.path.string() + "/";
  for (const std::string& name : dir.entries()) run.files.push_back(name + "=" + file_bytes(dir.file(name)));
  while (auto row = out_rx.try_recv()) {
    std::string line;
    for (std::size_t i = 0; i < row->schema->columns.size(); ++i) {
      const std::string& column = row->schema->columns[i];
      // These two differ from run to run, even when the sink does the same work.
      if (column == "completed_at" || column == "duration_ms") continue;
      std::string value = test::typed(row->values[i]);
      // Each run has a folder of its own, so its path is cut out of the value and just the name
      // below it is compared.
      if (const auto at = value.find(prefix); at != std::string::npos) value.erase(at, prefix.size());
      line += column + "=" + value + "|";
    }
    run.results.push_back(std::move(line));
  }
  run.logs = test::log_lines(run_id);
  return run;
}

// Renamed, converted (some values do not convert), transformed, repeated and
// missing source fields.
const char* const kMappedColumns = R"([
  {"sourceField": "name", "outputName": "who", "transform": "uppercase", "include": true},
  {"sourceField": "id", "outputName": "id", "type": "string", "include": true},
  {"sourceField": "region", "outputName": "place", "type": "integer", "include": true},
  {"sourceField": "amount", "outputName": "amount_text", "type": "integer", "include": true},
  {"sourceField": "id", "outputName": "again", "include": true},
  {"sourceField": "extra", "outputName": "extra", "include": true},
  {"sourceField": "absent", "outputName": "nothing", "include": true},
  {"sourceField": "region", "outputName": "left_out", "include": false}])";

// Formatting (and mapping columns) on workers gives every byte, file, result row
// and warning of one thread, also where a run fails midway.
TEST(SinkFileRun, WorkersWriteWhatOneThreadWrites) {
  // Runs each case on one thread as the reference, lets check look at that result where there is
  // one, and then compares runs with workers against it. Failing cases are compared too, by their
  // error text and by what is left in the folder.
  struct Case {
    const char* name;
    Json props;
    const char* path;
    bool empty_first = false;
    std::function<void(const FedRun&)> check = {};  // of the one-thread run
    Json config = kVariedFields;
  };
  const std::vector<Case> cases = {
      {"csv", Json{{"format", "csv"}}, "out.csv", false,
       [](const FedRun& run) {
         ASSERT_EQ(run.files.size(), 1u);
         EXPECT_GT(run.files[0].size(), 3000u * 60);
       }},
      {"tsv crlf no header", Json{{"format", "tsv"}, {"lineEnding", "crlf"}, {"writeHeader", "false"}}, "out.tsv"},
      {"cp1252 ; and '", Json{{"delimiter", ";"}, {"quoteChar", "'"}, {"encoding", "windows-1252"}}, "out.csv", false,
       [](const FedRun& run) {
         // Of the rows 0 to 2999, 158 are multiples of 19, and each has two characters that
         // windows-1252 lacks: 2 * 158 = 316.
         EXPECT_EQ(run.logs, std::vector<std::string>{"warn|panel|316 character(s) cannot be represented in "
                                                      "windows-1252 and were written as '?'"});
       }},
      {"utf-16", Json{{"encoding", "utf-16"}}, "out.csv"},
      {"by field, replay", Json{{"partition", "field"}, {"partitionField", "region"}, {"outputMode", "replay"}},
       "orders.csv"},
      {"by size", Json{{"partition", "size"}, {"partitionMaxMb", "0.3"}}, "part.csv"},
      {"columns from a later row", Json{{"writeHeader", "auto"}}, "out.csv", true},
      {"too many partitions", Json{{"partition", "field"}, {"partitionField", "id"}}, "p.csv"},
      {"a field outside the columns", Json{{"format", "csv"}}, "out.csv", false,
       [](const FedRun& run) {
         // This case passes an empty config, so the columns come from row 0, which has the other
         // layout without amount. Row 1 is the first to bring amount, and the run fails there.
         ASSERT_FALSE(run.outcome.has_value());
         EXPECT_EQ(run.outcome.error(),
                   "sink_file sink1: a row has the field 'amount', which is not one of the file's columns (region, "
                   "name, id, extra): choose the file's columns in the Mapping tab");
       },
       Json::object()},
      // Nothing reads a row after its line here, so mapped values move out of it;
      // the file equals the one written while the rows are kept for the replay.
      {"mapped columns", Json{{"fileColumns", kMappedColumns}}, "mapped.csv", false,
       [](const FedRun& run) {
         // The same mapping with a replay, where the input rows are still needed after their lines
         // are written. id and region are mapped more than once, so moving a value out too early
         // would leave a later column empty and the two files would differ.
         const FedRun kept = run_fed(Json{{"fileColumns", kMappedColumns}, {"outputMode", "replay"}}, "mapped.csv",
                                     false, SinkFileWorkers{0, 0});
         ASSERT_EQ(run.files.size(), 1u);
         ASSERT_EQ(kept.files.size(), 1u);
         EXPECT_TRUE(run.files[0] == kept.files[0]);
         EXPECT_NE(run.files[0].find("again"), std::string::npos);
       }},
      {"mapped columns, by field, replay",
       Json{{"fileColumns", kMappedColumns}, {"partition", "field"}, {"partitionField", "region"},
            {"outputMode", "replay"}},
       "mapped.csv", false,
       [](const FedRun& run) {
         // One file for each of the five regions; the partition follows the input field region,
         // although the file calls that column place.
         ASSERT_EQ(run.files.size(), 5u);
         // The amounts are Null in 600 of the 3000 rows, and rows 997, 1994 and 2991 have no such
         // field: 3000 - 600 - 3 = 2397 values like 1.25 that are no integers. Row 0 lacks the
         // field as well but is already among the 600. No region is a number, so place counts each
         // row.
         EXPECT_EQ(run.logs, (std::vector<std::string>{
                                 "warn|panel|Orders file (sink1): field 'amount_text': 2397 value(s) could not be "
                                 "converted to integer and were kept as they are",
                                 "warn|panel|Orders file (sink1): field 'place': 3000 value(s) could not be converted "
                                 "to integer and were kept as they are"}));
       }},
  };
  for (const Case& c : cases) {
    const FedRun one = run_fed(c.props, c.path, c.empty_first, SinkFileWorkers{0, 0}, c.config);
    if (c.check) c.check(one);
    // after_rows is 0 in the first setting and 257 in the second, a count that falls amid the 3000
    // rows, so the point where workers come in must not show in the output either.
    for (const SinkFileWorkers workers : {SinkFileWorkers{4, 0}, SinkFileWorkers{3, 257}}) {
      const FedRun many = run_fed(c.props, c.path, c.empty_first, workers, c.config);
      const std::string label = std::string(c.name) + " on " + std::to_string(workers.workers) + " after " +
                                std::to_string(workers.after_rows);
      // The streamed text is evaluated only when the two differ, and then exactly one of them
      // holds an error; the condition picks that one, as error() on a success is undefined.
      ASSERT_EQ(many.outcome.has_value(), one.outcome.has_value())
          << label << ": " << (many.outcome ? one.outcome.error() : many.outcome.error());
      if (one.outcome) {
        EXPECT_EQ(many.outcome->rows_in, one.outcome->rows_in) << label;
        EXPECT_EQ(many.outcome->rows_out, one.outcome->rows_out) << label;
      } else {
        EXPECT_EQ(many.outcome.error(), one.outcome.error()) << label;
      }
      // Has to stop here on a mismatch, as the loop below uses the same index for both lists.
      ASSERT_EQ(many.files.size(), one.files.size()) << label;
      for (std::size_t i = 0; i < one.files.size(); ++i)
        EXPECT_TRUE(many.files[i] == one.files[i]) << label << ": " << one.files[i].substr(0, one.files[i].find('='));
      EXPECT_TRUE(many.results == one.results) << label;
      EXPECT_EQ(many.logs, one.logs) << label;
    }
  }
}

// Without chosen columns a table's columns are the fields the plan names, then the
// first row's others; a later row with a field outside them fails the node, naming it,
// where a table format has no place for it.
TEST(SinkFileRun, ColumnsOfATableWithoutChosenColumns) {
  const Row ab = make_row({{"a", integer(1)}, {"b", integer(2)}});
  const Row ac = make_row({{"a", integer(3)}, {"c", integer(4)}});
  const Row ax = make_row({{"a", integer(5)}, {"x", integer(6)}});
  // file and error exclude each other: the one that is not null says how the run has to end. A
  // null in input_fields means that the plan names no fields at all, which is not the same as an
  // empty list.
  struct Case {
    const char* name;
    Json props;
    Json input_fields;
    std::vector<Row> rows;
    const char* file;   // the file's bytes, for a run that succeeds
    const char* error;  // the node's failure otherwise
  };
  const char* const outside_c =
      "sink_file sink1: a row has the field 'c', which is not one of the file's columns (a, b): choose the file's "
      "columns in the Mapping tab";
  // ab has a and b, ac has a and c, ax has a and x. With a, b and c named by the plan, ac becomes
  // "3,,4", its b left empty. With a and b named and ax first, the columns are a, b, x, and ab
  // ends in an empty field: "1,2,".
  const std::vector<Case> cases = {
      {"first row's columns", Json{{"format", "csv"}}, nullptr, {ab, ac}, nullptr, outside_c},
      {"tsv", Json{{"format", "tsv"}}, nullptr, {ab, ac}, nullptr, outside_c},
      {"excel", Json{{"format", "excel"}}, nullptr, {ab, ac}, nullptr, outside_c},
      {"the plan's fields", Json{{"format", "csv"}}, Json{"a", "b", "c"}, {ab, ac}, "a,b,c\n1,2,\n3,,4\n", nullptr},
      {"the plan's fields, then the first row's", Json{{"format", "csv"}}, Json{"a", "b"}, {ax, ab}, "a,b,x\n5,,6\n1,2,\n",
       nullptr},
      {"the plan's fields, a later row's other", Json{{"format", "csv"}}, Json{"a", "b"}, {ab, ac}, nullptr, outside_c},
      {"JSON Lines write each row's own", Json{{"format", "jsonl"}}, nullptr, {ab, ac}, "{\"a\":1,\"b\":2}\n{\"a\":3,\"c\":4}\n",
       nullptr},
      {"chosen columns leave the others out", Json{{"format", "csv"}, {"fileColumns", R"([{"sourceField": "a", "outputName": "a", "include": true}])"}},
       nullptr, {ab, ac}, "a\n1\n3\n", nullptr},
      // No rows: the header alone where the columns are known, nothing where none is.
      {"no rows, the plan's fields", Json{{"format", "csv"}}, Json{"a", "b"}, {}, "a,b\n", nullptr},
      {"no rows, tsv", Json{{"format", "tsv"}}, Json{"a", "b"}, {}, "a\tb\n", nullptr},
      {"no rows, chosen columns", Json{{"format", "csv"}, {"fileColumns", R"([{"sourceField": "a", "outputName": "A"}])"}},
       Json{"a", "b"}, {}, "A\n", nullptr},
      {"no rows, no header wanted", Json{{"format", "csv"}, {"writeHeader", "false"}}, Json{"a", "b"}, {}, "", nullptr},
      {"no rows, nothing known", Json{{"format", "csv"}}, nullptr, {}, "", nullptr},
  };
  for (const Case& c : cases) {
    WriterFolder dir;
    Json props = c.props;
    props["path"] = dir.file("out");
    NodeContext ctx = test::sink_context(test::unique_run_id("columns"), props);
    if (!c.input_fields.is_null()) ctx.spec["config"] = Json{{"inputFields", c.input_fields}};
    auto run = test::run_sink(ctx, c.rows);
    // A refused row leaves no file at all, not even one with the rows before it, so the folder has
    // to be empty in the failing cases.
    if (c.error) {
      ASSERT_FALSE(run.outcome.has_value()) << c.name;
      EXPECT_EQ(run.outcome.error(), c.error) << c.name;
      EXPECT_TRUE(dir.entries().empty()) << c.name;
    } else {
      ASSERT_TRUE(run.outcome.has_value()) << c.name << ": " << run.outcome.error();
      EXPECT_EQ(file_bytes(dir.file("out")), c.file) << c.name;
    }
  }
}

// A cancelled run must end as a failure and leave nothing in the folder, under a final or a
// temporary name, whether the sink was idle or had a long input when the stop came.
TEST(SinkFileRun, CancelledRunDoesNotReportSuccess) {
  for (int queued : {1, 5000}) {  // waiting for more, or amid a long input
    WriterFolder dir;
    std::stop_source stop;
    NodeContext ctx = test::sink_context("cancelled", Json{{"path", dir.file("c.csv")}});
    ctx.cancel = stop.get_token();
    // The channel has room for exactly the queued rows, because they are sent before any receiver
    // runs; each send has to succeed without one.
    auto [tx, rx] = row_channel(static_cast<std::size_t>(queued));
    for (int i = 0; i < queued; ++i) ASSERT_EQ(tx.send(make_row({{"a", integer(i)}})), SendStatus::Sent);
    // The stop is requested from another thread, as run_sink_file occupies this one until it
    // returns. The jthread is joined at the end of each round, before stop, which it refers to, is
    // destroyed.
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.request_stop();
    });
    // The sender stays open: only the cancellation ends the wait.
    auto outcome = run_sink_file(ctx, std::move(rx), std::nullopt);
    ASSERT_FALSE(outcome.has_value()) << queued;
    EXPECT_EQ(outcome.error(), "sink_file sink1: cancelled");
    EXPECT_TRUE(dir.entries().empty()) << queued;
  }
}

}  // namespace
}  // namespace kx
