/*
 * Runs the file source node from its settings to its outcome and checks what comes out on three
 * sides: the returned outcome, the rows sent down the channel and the events published on the bus.
 * Most tests go through run_arm, which notes the bus position, runs the node while a second thread
 * drains the output, and then gathers rows and events as text. The two tests on a gone receiver
 * and on cancelling build their channel themselves, because they need control over when it is
 * read. Events are picked by node id, so runs use ids of their own.
 */
#include "nodes/file/source_file.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/row_node_harness.hpp"

namespace kx {
namespace source_file_node_test {

using test::fixture_path;
using test::TempFolder;
using Texts = std::vector<std::string>;

Json spec_of(Json props) {
  Json spec = Json::object();
  spec["props"] = std::move(props);
  return spec;
}

Row path_row(std::string_view field, std::string path) {
  Row row = row_new();
  row_set(row, field, Value(std::move(path)));
  return row;
}

struct ArmRun {
  NodeOutcome outcome;
  Texts rows;
  Texts events;
};

// Runs the arm with an output drained on its own thread (unless `with_output` is
// false), and collects its rows and run events.
ArmRun run_arm(const std::string& node_id, Json props, std::optional<std::vector<Row>> input = std::nullopt,
               bool with_output = true, Variables variables = {}) {
  const NodeContext ctx = test::spec_node_context(node_id, spec_of(std::move(props)), std::move(variables));
  // Noted before the run, so that events of earlier runs on the shared bus are left out.
  const std::uint64_t cursor = test::bus_cursor();
  std::optional<RowReceiver> in;
  // No input and an empty input are different cases: without a value the node gets no receiver,
  // with an empty list it gets one that yields no row.
  if (input) in = test::input_of(std::move(*input));
  ArmRun run;
  if (!with_output) {
    run.outcome = run_source_file(ctx, std::move(in), std::nullopt);
  } else {
    auto [tx, rx] = row_channel();
    std::vector<Row> received;
    // Starts before the node, because the channel holds a limited number of rows and a sender
    // waits once it is full. It ends when recv gives nothing, after the sender is gone.
    std::thread drainer([&, r = std::move(rx)]() mutable {
      while (auto row = r.recv()) received.push_back(std::move(*row));
    });
    // The sender is handed over for good: one kept here would leave recv waiting, and the join
    // below would hang.
    run.outcome = run_source_file(ctx, std::move(in), std::move(tx));
    drainer.join();
    run.rows = test::render_rows(received);
  }
  run.events = test::node_events_since(cursor, node_id);
  return run;
}

std::string write_workbook(const TempFolder& tmp) {
  const std::string path = (tmp.path / "book.xlsx").string();
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(wb, "data");
  worksheet_write_string(sheet, 0, 0, "id", nullptr);
  worksheet_write_string(sheet, 0, 1, "name", nullptr);
  // A real number cell, so the reader gives Int:1 where the CSV gives String:1.
  worksheet_write_number(sheet, 1, 0, 1, nullptr);
  worksheet_write_string(sheet, 1, 1, "Ada", nullptr);
  // Writes the file and frees the workbook; before this call there is nothing for the node to
  // read.
  workbook_close(wb);
  return path;
}

struct FormatCase {
  const char* format;
  std::string path;
  Json extra;
  Texts rows;
};

TEST(SourceFileNode, EachFormatThroughTheNode) {
  TempFolder tmp;
  const std::string xlsx = write_workbook(tmp);
  const std::string people = fixture_path("people.csv");
  const FormatCase cases[] = {
      {"csv", people, Json::object(), {"id=String:1,name=String:Ada", "id=String:2,name=String:Bob", "id=String:3,name=String:Cy"}},
      {"tsv", fixture_path("people.tsv"), Json::object(), {"id=String:1,name=String:Ada", "id=String:2,name=String:Bob"}},
      {"txt", fixture_path("lines.txt"), Json::object(), {"line=String:alpha,line_number=Int:1", "line=String:beta,line_number=Int:2"}},
      {"text", fixture_path("lines.txt"), Json{{"skipRows", 1}}, {"line=String:beta,line_number=Int:2"}},
      {"jsonl", fixture_path("records.jsonl"), Json::object(), {"raw=String:{\"x\":1},content=Json:{\"x\":1}", "raw=String:[1,2],content=Json:[1,2]"}},
      {"ndjson", fixture_path("records.jsonl"), Json{{"limit", 1}}, {"raw=String:{\"x\":1},content=Json:{\"x\":1}"}},
      {"json", fixture_path("document.json"), Json{{"jsonPath", "$.data.items"}, {"jsonStructure", "array"}},
       {"raw=String:{\"n\":1},content=Json:{\"n\":1}", "raw=String:{\"n\":2},content=Json:{\"n\":2}", "raw=String:{\"n\":3},content=Json:{\"n\":3}"}},
      {"xml", fixture_path("record.xml"), Json::object(), {"content=String:<r><a>1</a></r>\n"}},
      {"binary", people, Json{{"binaryEncoding", "hex"}},
       {"data=String:69642c6e616d650a312c4164610a322c426f620a332c43790a,mime_type=String:text/csv,size=Int:25"}},
      {"pdf_binary", fixture_path("lines.txt"), Json::object(), {"data=String:YWxwaGEKYmV0YQo=,mime_type=String:application/pdf,size=Int:11"}},
      {"xlsx", xlsx, Json::object(), {"id=Int:1,name=String:Ada"}},
      {"excel", xlsx, Json{{"fields", Json::array({Json{{"name", "who"}, {"physical", "name"}, {"type", "string"}}})}},
       {"who=String:Ada"}},
  };
  for (const FormatCase& c : cases) {
    Json props = c.extra;
    props["format"] = c.format;
    props["path"] = c.path;
    const ArmRun run = run_arm(fmt::format("fmt-{}", c.format), props);
    ASSERT_TRUE(run.outcome) << c.format << ": " << run.outcome.error();
    EXPECT_EQ(run.rows, c.rows) << c.format;
    EXPECT_EQ(run.outcome->rows_out, c.rows.size()) << c.format;
    EXPECT_EQ(run.events.back(), fmt::format("completed|0|{}|0", c.rows.size())) << c.format;
  }
}

// The schema asks for an integer n, yet the row keeps the raw and content columns. The path works
// without a leading $. and counts from 0, so items[1] is the second item, the one with n 2.
TEST(SourceFileNode, FieldsSchemaIsIgnoredForNonTabularFormats) {
  Json props{{"format", "json"}, {"path", fixture_path("document.json")}, {"jsonPath", "data.items[1]"},
             {"fields", Json::array({Json{{"name", "n"}, {"type", "integer"}}})}};
  const ArmRun run = run_arm("json-fields", props);
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(run.rows, (Texts{"raw=String:{\"n\":2},content=Json:{\"n\":2}"}));
}

// XLSX is refused although xlsx works: format names are matched with their case. The file exists,
// so the format alone causes the failure, and the failed event is the single one.
TEST(SourceFileNode, RefusedFormatsFailWithNodeFailed) {
  for (const char* format : {"XLSX", "yaml"}) {
    const std::string id = fmt::format("bad-format-{}", format);
    const ArmRun run = run_arm(id, Json{{"format", format}, {"path", fixture_path("people.csv")}});
    const std::string message = fmt::format(
        "source_file {}: format '{}' is not available — choose CSV, TSV, Excel, JSON, JSON Lines, XML, text, "
        "binary or PDF (binary)",
        id, format);
    ASSERT_FALSE(run.outcome);
    EXPECT_EQ(run.outcome.error(), message);
    EXPECT_EQ(run.events, (Texts{"failed|" + message}));
    EXPECT_TRUE(run.rows.empty());
  }
}

// A number stands where a field description belongs. This failure comes back in the outcome
// without an event, unlike a refused format.
TEST(SourceFileNode, UnreadableFieldsSchemaFailsWithoutEvent) {
  const ArmRun run = run_arm("bad-fields", Json{{"path", fixture_path("people.csv")}, {"fields", Json::array({1})}});
  ASSERT_FALSE(run.outcome);
  EXPECT_TRUE(run.outcome.error().starts_with("source_file bad-fields: ")) << run.outcome.error();
  EXPECT_TRUE(run.events.empty());
}

TEST(SourceFileNode, MissingFileFailsAfterNothingWasSent) {
  TempFolder tmp;
  const std::string missing = (tmp.path / "nope.csv").string();
  const ArmRun run = run_arm("missing", Json{{"path", missing}});
  const std::string message =
      fmt::format("source_file missing: Cannot open '{}': No such file or directory", missing);
  ASSERT_FALSE(run.outcome);
  EXPECT_EQ(run.outcome.error(), message);
  EXPECT_EQ(run.events, (Texts{"failed|" + message}));
}

TEST(SourceFileNode, InvalidUtf8KeepsEarlierRowsAndFails) {
  const ArmRun run = run_arm("bad-utf8", Json{{"path", fixture_path("bad_utf8.csv")}});
  ASSERT_FALSE(run.outcome);
  EXPECT_EQ(run.outcome.error(),
            "source_file bad-utf8: line 3 is not valid UTF-8: choose the right encoding in the panel");
  EXPECT_EQ(run.rows, (Texts{"id=String:1,name=String:Ada"}));
  EXPECT_EQ(run.events.back(), "failed|" + run.outcome.error());

  // The same file read in its real encoding.
  const ArmRun latin = run_arm("bad-utf8-latin", Json{{"path", fixture_path("bad_utf8.csv")}, {"encoding", "latin1"}});
  ASSERT_TRUE(latin.outcome) << latin.outcome.error();
  EXPECT_EQ(latin.rows.at(1), "id=String:2,name=String:Jos\xC3\xA9");
}

TEST(SourceFileNode, GlobReadsEveryMatchingFileInOrderWithPrefixedWarnings) {
  TempFolder tmp;
  // Written before a.csv, so the expected order comes from the names and not from when the files
  // were made.
  const std::string b = tmp.write("b.csv", "k,k\n3,x\n");
  const std::string a = tmp.write("a.csv", "k,k\n1,x\n2,y\n");
  tmp.write("skip.txt", "k\nno\n");
  const ArmRun run = run_arm("glob", Json{{"glob", tmp.path.string() + "/*.csv"}});
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(run.rows, (Texts{"k=String:1,k_2=String:x", "k=String:2,k_2=String:y", "k=String:3,k_2=String:x"}));
  const std::string w = "columns with the same name in the header, renamed: k \u2192 k_2";
  // The repeated header k becomes k_2 in both files and each warning starts with its own file's
  // path, while one completed event counts the rows of both, 2 + 1.
  EXPECT_EQ(run.events, (Texts{"log|warn|0|panel|" + a + ": " + w, "log|warn|0|panel|" + b + ": " + w,
                               "completed|0|3|0"}));
}

// No match is a warning and a success with 0 rows, whereas a missing file named directly fails.
TEST(SourceFileNode, GlobMatchingNothingWarnsAndCompletes) {
  TempFolder tmp;
  const ArmRun run = run_arm("glob-empty", Json{{"glob", tmp.path.string() + "/*.csv"}});
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(run.events, (Texts{"log|warn|0|panel|no file matches the glob pattern", "completed|0|0|0"}));
}

TEST(SourceFileNode, LaneVariableNamesTheFile) {
  Variables vars;
  vars["INPUT"] = Value(fixture_path("people.tsv"));
  const ArmRun run =
      run_arm("lane-var", Json{{"format", "tsv"}, {"pathSource", "lane_var"}, {"laneVarName", "INPUT"}}, std::nullopt,
              true, vars);
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(run.rows.size(), 2u);

  const ArmRun unset = run_arm("lane-var-unset", Json{{"pathSource", "lane_var"}, {"laneVarName", "INPUT"}});
  ASSERT_FALSE(unset.outcome);
  EXPECT_EQ(unset.outcome.error(), "source_file lane-var-unset: lane variable 'INPUT' is not set");
  EXPECT_EQ(unset.events, (Texts{"failed|source_file lane-var-unset: lane variable 'INPUT' is not set"}));
}

// Files are read in the order of the rows, neither sorted nor made unique: two, one, two gives 2,
// 1, 2.
TEST(SourceFileNode, FlowRowsNameTheFiles) {
  TempFolder tmp;
  const std::string one = tmp.write("one.csv", "n\n1\n");
  const std::string two = tmp.write("two.csv", "n\n2\n");
  std::vector<Row> input;
  input.push_back(path_row("file", two));
  input.push_back(path_row("file", one));
  input.push_back(path_row("file", two));
  const ArmRun run = run_arm("flow", Json{{"pathSource", "flow"}, {"pathField", "file"}}, std::move(input));
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(run.rows, (Texts{"n=String:2", "n=String:1", "n=String:2"}));
  EXPECT_EQ(run.events, (Texts{"completed|0|3|0"}));
}

// The paths are gathered before the first row goes out: row 1 names a good file of three rows, yet
// none comes out when row 2 lacks the field. Rows are counted from 1 in the message, and path is
// the field used when none is set.
TEST(SourceFileNode, FlowRowWithoutPathFailsBeforeAnyFileIsRead) {
  std::vector<Row> input;
  input.push_back(path_row("path", fixture_path("people.csv")));
  input.push_back(path_row("other", fixture_path("people.csv")));
  input.push_back(path_row("path", fixture_path("people.csv")));
  const ArmRun run = run_arm("flow-bad", Json{{"pathSource", "flow"}}, std::move(input));
  const std::string message = "source_file flow-bad: incoming row 2 has no 'path' field with the file path";
  ASSERT_FALSE(run.outcome);
  EXPECT_EQ(run.outcome.error(), message);
  EXPECT_TRUE(run.rows.empty());
  EXPECT_EQ(run.events, (Texts{"failed|" + message}));
}

TEST(SourceFileNode, FlowWithoutRowsWarnsAndCompletes) {
  const ArmRun run = run_arm("flow-empty", Json{{"pathSource", "flow"}}, std::vector<Row>{});
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(run.events,
            (Texts{"log|warn|0|panel|no file path arrived from the flow: nothing to read", "completed|0|0|0"}));
}

// No input at all is an error, while an input that closes without rows gives the warning of the
// test above.
TEST(SourceFileNode, FlowWithoutInputNeedsARow) {
  const ArmRun run = run_arm("flow-no-input", Json{{"pathSource", "flow"}});
  const std::string message =
      "source_file flow-no-input: path source is the incoming flow, but no row arrived (field 'path')";
  ASSERT_FALSE(run.outcome);
  EXPECT_EQ(run.outcome.error(), message);
  EXPECT_EQ(run.events, (Texts{"failed|" + message}));
}

// With the path set in the panel, one incoming row is accepted but does not name the file:
// /not/used.csv is ignored and the three people are read. Two rows are refused, again without an
// event.
TEST(SourceFileNode, StaticModeTakesAtMostOneParameterRow) {
  std::vector<Row> one;
  one.push_back(path_row("path", "/not/used.csv"));
  const ArmRun single = run_arm("param-one", Json{{"path", fixture_path("people.csv")}}, std::move(one));
  ASSERT_TRUE(single.outcome) << single.outcome.error();
  EXPECT_EQ(single.rows.size(), 3u);

  std::vector<Row> two;
  two.push_back(path_row("path", "/a.csv"));
  two.push_back(path_row("path", "/b.csv"));
  const ArmRun run = run_arm("param-two", Json{{"path", fixture_path("people.csv")}}, std::move(two));
  ASSERT_FALSE(run.outcome);
  EXPECT_EQ(run.outcome.error(),
            "source_file param-two: 2 rows arrived on the input, but a source node is configured with a SINGLE "
            "parameter row. Reduce the upstream flow to one row (for example with an aggregate or a filter), or "
            "disconnect the edge and configure the node from the panel.");
  EXPECT_TRUE(run.events.empty());
}

// The file does not exist, so success with zero counts shows that it was not opened.
TEST(SourceFileNode, WithoutOutputNothingIsReadOrPublished) {
  TempFolder tmp;
  const ArmRun run = run_arm("no-output", Json{{"path", (tmp.path / "absent.csv").string()}}, std::nullopt, false);
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(*run.outcome, NodeStats{});
  EXPECT_TRUE(run.events.empty());
}

TEST(SourceFileNode, ProgressFollowsTheRowsSent) {
  TempFolder tmp;
  std::string text = "n\n";
  for (int i = 1; i <= 3200; ++i) text += fmt::format("{}\n", i);
  const ArmRun run = run_arm("progress", Json{{"path", tmp.write("many.csv", text)}});
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  ASSERT_EQ(run.rows.size(), 3200u);
  EXPECT_EQ(run.rows.back(), "n=String:3200");
  ASSERT_GE(run.events.size(), 2u);
  const Texts allowed = {"progress|1000|1000", "progress|2000|2000", "progress|3000|3000", "progress|3200|3200"};
  // Progress comes at full thousands and at the end. Which of the four appear is left open, so one
  // seen here must be in the list, and at least one must come. Counting to i + 1 leaves out the
  // completed event at the end.
  for (std::size_t i = 0; i + 1 < run.events.size(); ++i) {
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), run.events[i]), allowed.end()) << run.events[i];
  }
  EXPECT_EQ(run.events.back(), "completed|0|3200|0");
}

TEST(SourceFileNode, GoneDownstreamEndsTheNodeWithSuccess) {
  TempFolder tmp;
  std::string text = "n\n";
  for (int i = 1; i <= 3000; ++i) text += fmt::format("{}\n", i);
  const NodeContext ctx = test::spec_node_context("gone", spec_of(Json{{"path", tmp.write("many.csv", text)}}));
  const std::uint64_t cursor = test::bus_cursor();
  auto [tx, rx] = row_channel(300);
  std::thread reader([r = std::move(rx)]() mutable { (void)r.recv(); });  // one row, then the receiver is gone
  const NodeOutcome outcome = run_source_file(ctx, std::nullopt, std::move(tx));
  reader.join();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_LE(outcome->rows_out, 2000u);  // only whole batches that were accepted count
  // Out of 3000 rows in batches of 1000, that leaves 0, 1000 or 2000.
  EXPECT_EQ(outcome->rows_out % 1000, 0u);
  EXPECT_EQ(test::node_events_since(cursor, "gone").back(), fmt::format("completed|0|{}|0", outcome->rows_out));
}

TEST(SourceFileNode, CancelEndsAReadingNodeWithoutCompletion) {
  TempFolder tmp;
  std::string text = "n\n";
  for (int i = 1; i <= 5000; ++i) text += fmt::format("{}\n", i);
  NodeContext ctx = test::spec_node_context("cancel", spec_of(Json{{"path", tmp.write("many.csv", text)}}));
  std::stop_source cancel;
  ctx.cancel = cancel.get_token();
  const std::uint64_t cursor = test::bus_cursor();
  auto [tx, rx] = row_channel(10);  // nobody reads: the node blocks once it is full
  NodeOutcome outcome;
  std::thread node([&, out = std::move(tx)]() mutable { outcome = run_source_file(ctx, std::nullopt, std::move(out)); });
  while (rx.queued() < 10) std::this_thread::yield();
  // The channel holds 10 of 5000 rows by now, so the node cannot have finished. rx stays alive
  // past the join, so the stop request and not a gone receiver has to end it.
  cancel.request_stop();
  node.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "source_file cancel: reading cancelled");
  for (const std::string& e : test::node_events_since(cursor, "cancel")) EXPECT_FALSE(e.starts_with("completed")) << e;
}

}  // namespace
}  // namespace kx
