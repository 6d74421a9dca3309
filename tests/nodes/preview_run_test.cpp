// The Preview of a node: its lane run up to it on a sample, through the engine's node
// bodies. What a node shows is what its run gives: the files a sink's preview shows
// are the files its run writes, byte for byte; sources give the sample and the nodes
// behind end with it; a writing node writes nothing and says what it would write;
// listeners and the writers before a node leave no sample, and the run's own errors
// are shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "engine/exec/lane_executor.hpp"
#include "engine/exec/preview_run.hpp"
#include "engine/values/value_text.hpp"
#include "nodes/file/file_writer_test_support.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/preview_roles.hpp"

namespace kx {
namespace preview_run_test {

using test::file_bytes;
using test::lane_node;
using test::WriterFolder;

// Builds plans in memory, previews one node of them and compares the result with fixed texts or
// with a real run of the same plan. The helpers up to the plan builder assemble edges, lanes and
// plans; preview() and run_lane() then take the same Plan, so both see identical settings. In
// tests that use both on a writing plan, the preview goes first and the untouched target is
// checked before the real run, because that run creates the very files and rows whose absence is
// being proved. Temporary folders give each test its own files.
EdgePlan edge(std::string from, std::string port, std::string to, std::string to_port = "input") {
  return EdgePlan{from + "-" + port + "-" + to, from, port, to, std::move(to_port)};
}

// The id doubles as the label, and it is also the name by which a BridgePlan refers to the lane.
LanePlan lane_of(std::string id, std::vector<NodePlan> nodes, std::vector<EdgePlan> edges) {
  LanePlan lane;
  lane.lane_id = id;
  lane.label = id;
  lane.nodes = std::move(nodes);
  lane.edges = std::move(edges);
  return lane;
}

Plan plan_of(std::vector<LanePlan> lanes, std::vector<BridgePlan> bridges = {}) {
  Plan plan;
  plan.run_id = "run";
  plan.lanes = std::move(lanes);
  plan.bridges = std::move(bridges);
  return plan;
}

// Previews one node with the real dispatcher and role function. `rows` limits what a source gives,
// `ports` names outputs to show even if no edge reads them, and `refusals` maps a node id to the
// message it was refused with. GoogleTest allows one stderr capture at a time, so calls to this
// and to run_lane() must follow each other and never nest.
PreviewResult preview(const Plan& plan, const std::string& node_id, std::size_t rows = 20,
                      std::vector<std::string> ports = {}, std::map<std::string, std::string> refusals = {}) {
  PreviewRequest request;
  request.plan = plan;
  request.node_id = node_id;
  request.ports = std::move(ports);
  request.source_rows = rows;
  request.refusals = std::move(refusals);
  testing::internal::CaptureStderr();
  PreviewResult result =
      run_preview(request, "preview-test-" + node_id, StopSignal{}, &node_dispatch, &node_preview_role);
  testing::internal::GetCapturedStderr();
  return result;
}

// Runs only the first lane and passes no bridges, so it suits plans with a single lane; a plan
// without lanes must not be passed, since front() needs an element.
LaneOutcome run_lane(const Plan& plan) {
  testing::internal::CaptureStderr();
  LaneOutcome outcome = execute_lane("lane-preview-reference", plan.lanes.front(), {}, {}, StopSignal{},
                                     NodeDispatcher(node_dispatch));
  testing::internal::GetCapturedStderr();
  return outcome;
}

// One text per row: the values' texts joined with "|", a Null as "-".
std::vector<std::string> texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& row : rows) {
    std::string text;
    // The separator goes before each value but the first, so the number of bars shows the number
    // of columns. Order 4 with its empty note and a doubled amount reads "4|DE|300|-|600".
    for (std::size_t i = 0; i < row.values.size(); ++i)
      text += (i ? "|" : "") + (is_null(row.values[i]) ? std::string("-") : value_to_text(row.values[i]));
    out.push_back(std::move(text));
  }
  return out;
}

// A missing field gives a marker text, so a failed comparison prints what was wrong and no null
// pointer is followed.
std::string text_of(const Row& row, const std::string& field) {
  const Value* v = row_get(row, field);
  return v ? value_to_text(*v) : std::string("<absent>");
}

// The pointer leads into `result`, so the result must outlive it; do not pass a temporary and keep
// the pointer. Gives null when no port has the name.
const PreviewPort* port_named(const PreviewResult& result, const std::string& port) {
  for (const PreviewPort& p : result.ports)
    if (p.port == port) return &p;
  return nullptr;
}

// Six orders over seven lines below the header: the notes hold a quoted comma, doubled quotes,
// nothing at all and a line break inside quotes. Many expected texts and counts below depend on
// these rows and their order.
const char* kOrders =
    "id,country,amount,note\n"
    "1,IT,150,\"first, big\"\n"
    "2,IT,50,small\n"
    "3,FR,10,\"said \"\"no\"\"\"\n"
    "4,DE,300,\n"
    "5,IT,5,\"two\nlines\"\n"
    "6,FR,99,x\n";

// Typed columns let the filter compare and the transform multiply amounts as numbers; they also
// make the amount appear unquoted in the JSON payload expected further down.
Json order_fields() {
  return Json::parse(R"([{"name":"id","type":"integer"},{"name":"country","type":"string"},
                         {"name":"amount","type":"integer"},{"name":"note","type":"string"}])");
}

// amount > 100 goes to "big", then country IT to "italy", the rest to "reject".
const char* kConditions = R"({"conditions": [
  {"id": "big", "label": "Big", "mode": "visual", "clauses": [{"field": "amount", "operator": ">", "value": "100"}]},
  {"id": "italy", "label": "Italy", "mode": "visual", "clauses": [{"field": "country", "operator": "==", "value": "IT"}]}]})";

// doubled = amount * 2
const char* kDoubled =
    R"({"mode": "add", "fields": [{"name": "doubled", "expr": {"kind": "BinaryOp", "op": "MUL",
  "left": {"kind": "DirectFieldRef", "field": "amount"}, "right": {"kind": "Literal", "value": 2}}}]})";

// orders.csv → filter: big → transform → big.csv; italy → italy.jsonl; reject → reject.csv.
Plan orders_plan(const WriterFolder& dir) {
  // The six orders split two by two: 1 and 4 are above 100 and go to "big", 2 and 5 to "italy", 3
  // and 6 to "reject". Order 1 is Italian too, but the first condition that matches takes it.
  const std::string input = dir.write("orders.csv", kOrders);
  // The three sinks differ on purpose: chosen columns as CSV, JSON lines, and CSV with semicolons
  // and no header. Comparing bytes thus covers three sets of writer settings.
  return plan_of({lane_of(
      "orders",
      {lane_node("src", "source_file", Json{{"format", "csv"}, {"path", input}, {"fields", order_fields()}}),
       lane_node("flt", "filter", Json::object(), Json::parse(kConditions)),
       lane_node("calc", "transform", Json::object(), Json::parse(kDoubled)),
       lane_node("big_out", "sink_file",
                 Json{{"path", dir.file("out/big.csv")},
                      {"fileColumns",
                       R"([{"sourceField":"id"},{"sourceField":"doubled"},{"sourceField":"note"}])"}}),
       lane_node("italy_out", "sink_file", Json{{"path", dir.file("out/italy.jsonl")}, {"format", "jsonl"}}),
       lane_node("reject_out", "sink_file",
                 Json{{"path", dir.file("out/reject.csv")}, {"delimiter", ";"}, {"writeHeader", "false"}})},
      {edge("src", "output", "flt"), edge("flt", "big", "calc"), edge("calc", "output", "big_out"),
       edge("flt", "italy", "italy_out"), edge("flt", "reject", "reject_out")})});
}

TEST(PreviewRun, EachNodeShowsWhatItsRunGivesAndWrites) {
  WriterFolder dir;
  const Plan plan = orders_plan(dir);

  // Only the "big" branch reaches this node, so two rows are expected, with 150 * 2 = 300 and 300
  // * 2 = 600.
  const PreviewResult calc = preview(plan, "calc");
  ASSERT_FALSE(calc.error) << *calc.error;
  ASSERT_EQ(calc.ports.size(), 1u);
  EXPECT_EQ(calc.ports[0].port, "output");
  EXPECT_EQ(texts(calc.ports[0].rows),
            (std::vector<std::string>{"1|IT|150|first, big|300", "4|DE|300|-|600"}));

  // Each branch of the filter, connected or only drawn: "reject" is read because it is connected.
  const PreviewResult flt = preview(plan, "flt", 20, {"big", "italy", "reject"});
  ASSERT_FALSE(flt.error) << *flt.error;
  std::vector<std::string> ports;
  for (const PreviewPort& p : flt.ports) ports.push_back(p.port + ":" + std::to_string(p.total));
  // Comparing the whole list also fixes the order of the ports and rules out additional ones.
  EXPECT_EQ(ports, (std::vector<std::string>{"big:2", "italy:2", "reject:2"}));
  EXPECT_EQ(texts(port_named(flt, "reject")->rows),
            (std::vector<std::string>{"3|FR|10|said \"no\"", "6|FR|99|x"}));

  struct Shown {
    std::string node, file;
  };
  // Keeps the previewed contents in memory until the real run further down has produced files to
  // compare them with.
  std::vector<Shown> shown;
  for (const char* sink : {"big_out", "italy_out", "reject_out"}) {
    const PreviewResult result = preview(plan, sink);
    ASSERT_FALSE(result.error) << sink << ": " << *result.error;
    ASSERT_TRUE(result.writes) << sink;
    ASSERT_EQ(result.writes->rows.size(), 1u) << sink;
    shown.push_back({sink, text_of(result.writes->rows[0], "content")});
    // rfind with start 0 is a prefix test: the row must name the real target path although nothing
    // is written there.
    EXPECT_EQ(text_of(result.writes->rows[0], "file").rfind(dir.file("out/"), 0), 0u) << sink;
  }
  // Checks the folder and not just the files, so a preview that merely created the output
  // directory is caught as well. This has to stay before the real run, which creates it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << "a preview wrote into the target folder";

  const LaneOutcome run = run_lane(plan);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(shown[0].file, file_bytes(dir.file("out/big.csv")));
  EXPECT_EQ(shown[1].file, file_bytes(dir.file("out/italy.jsonl")));
  EXPECT_EQ(shown[2].file, file_bytes(dir.file("out/reject.csv")));
  // Equal bytes alone would also hold if preview and run were wrong in the same way, so one file
  // is pinned to a literal text: chosen columns only, quotes only around the note with a comma,
  // and an empty last field for order 4.
  EXPECT_EQ(shown[0].file, "id,doubled,note\n1,300,\"first, big\"\n4,600,\n");
}

// Each source gives at most the sample's rows, then ends its output: an aggregate
// behind it sums the sample and ends well, and the preview says whether more rows
// followed. A source with more rows than its channel holds ends too.
TEST(PreviewRun, SourcesGiveTheSampleAndTheNodesBehindEndWithIt) {
  WriterFolder dir;
  // The values 1 to 3000 make the sum tell exactly how many rows came through: n rows add up to n
  // * (n + 1) / 2, for example 3000 * 3001 / 2 = 4501500.
  std::string csv = "v\n";
  for (int i = 1; i <= 3000; ++i) csv += std::to_string(i) + "\n";
  const Plan plan = plan_of({lane_of(
      "sum",
      {lane_node("src", "source_file",
                 Json{{"format", "csv"},
                      {"path", dir.write("n.csv", csv)},
                      {"fields", Json::parse(R"([{"name":"v","type":"integer"}])")}}),
       lane_node(
           "agg", "aggregate", Json{{"group_by", ""}},
           Json{{"functions", Json::array({Json{{"fn", "sum"}, {"field", "v"}, {"alias", "total"}},
                                           Json{{"fn", "count"}, {"field", ""}, {"alias", "rows"}}})}})},
      {edge("src", "output", "agg")})});
  struct Case {
    std::size_t rows;
    const char* total;
    bool cut;
  };
  // A sample of 5 gives 1+2+3+4+5 = 15 and is cut. 3000 is the edge case: the sample is full but
  // no row follows, so `cut` must be false. With 5000 the file ends before the sample does.
  for (const Case& c : {Case{5, "15", true}, Case{1, "1", true}, Case{3000, "4501500", false},
                        Case{5000, "4501500", false}}) {
    const PreviewResult result = preview(plan, "agg", c.rows);
    ASSERT_FALSE(result.error) << c.rows << ": " << *result.error;
    ASSERT_EQ(result.ports.size(), 1u);
    ASSERT_EQ(result.ports[0].rows.size(), 1u) << c.rows;
    EXPECT_EQ(text_of(result.ports[0].rows[0], "total"), c.total) << c.rows;
    // The count cannot exceed the 3000 rows of the file, hence the minimum.
    EXPECT_EQ(text_of(result.ports[0].rows[0], "rows"), std::to_string(std::min<std::size_t>(c.rows, 3000)))
        << c.rows;
    ASSERT_EQ(result.sources.size(), 1u);
    EXPECT_EQ(result.sources[0].node_id, "src");
    EXPECT_EQ(result.sources[0].rows, std::min<std::size_t>(c.rows, 3000)) << c.rows;
    EXPECT_EQ(result.sources[0].cut, c.cut) << c.rows;
  }
  // The source itself, previewed: its first rows.
  const PreviewResult src = preview(plan, "src", 3);
  ASSERT_EQ(src.ports.size(), 1u);
  EXPECT_EQ(texts(src.ports[0].rows), (std::vector<std::string>{"1", "2", "3"}));
}

// Gives -1 when the statement cannot be prepared or stepped, so a missing table is never mistaken
// for an empty one. The table name is pasted into the SQL text and must therefore be a plain
// literal from the test.
int sqlite_count(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  int count = -1;
  if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    count = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return count;
}

// ASSERT_EQ needs a function that returns void, and a failure leaves only this helper: the calling
// test goes on.
void sqlite_exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A database sink shows each row as its columns by the mapping, and where (with what the
// database computes); the table and its Pre-SQL stay untouched.
TEST(PreviewRun, ADatabaseSinkShowsItsRowsByColumnAndWritesNothing) {
  WriterFolder dir;
  const std::string db = dir.file("shop.sqlite");
  sqlite_exec(db, "CREATE TABLE orders (order_id INT, total INT); CREATE TABLE audit (n INT)");
  // The column list needs the "json" delimiter because its text contains a closing parenthesis
  // followed by a quote, in ABS({v}), which would end a plain raw string.
  NodePlan sink = lane_node("load", "sink_db",
                            Json{{"table", "orders"},
                                 {"preSql", "INSERT INTO audit VALUES (1)"},
                                 {"sinkColumns",
                                  R"json([{"dbColumn":"order_id","sourceField":"id","enabled":true},
                {"dbColumn":"total","sourceField":"amount","enabled":true,"dbFunction":"ABS({v})"}])json"}});
  // The connection is placed directly into the node's spec, next to its props, together with an id
  // for the resource.
  sink.spec["resource"] = Json{{"dialect", "sqlite"}, {"database", db}};
  sink.spec["resourceId"] = "res";
  const Plan plan = plan_of({lane_of(
      "load",
      {lane_node("src", "source_file",
                 Json{{"format", "csv"}, {"path", dir.write("o.csv", kOrders)}, {"fields", order_fields()}}),
       sink},
      {edge("src", "output", "load")})});

  // The sample of 2 is smaller than the file, so orders 1 and 2 are all the sink gets to show.
  const PreviewResult result = preview(plan, "load", 2);
  ASSERT_FALSE(result.error) << *result.error;
  ASSERT_TRUE(result.writes);
  // The whole list is compared, so the order counts too: the table with its operation, then the
  // computed columns, then the Pre-SQL.
  EXPECT_EQ(result.writes->targets, (std::vector<std::string>{"sqlite table orders: insert",
                                                              "the database computes: total = ABS({v})",
                                                              "Pre-SQL: INSERT INTO audit VALUES (1)"}));
  EXPECT_EQ(texts(result.writes->rows), (std::vector<std::string>{"1|150", "2|50"}));
  EXPECT_EQ(result.writes->total, 2u);
  // Both tables are counted because they fail separately: "orders" would show written rows,
  // "audit" a Pre-SQL statement that had been executed.
  EXPECT_EQ(sqlite_count(db, "orders"), 0);
  EXPECT_EQ(sqlite_count(db, "audit"), 0);

  // The counter-check: the same plan really run loads all six orders and executes the Pre-SQL
  // once, so the zeros above come from the preview and not from a plan that is unable to write.
  ASSERT_TRUE(run_lane(plan).has_value());
  EXPECT_EQ(sqlite_count(db, "orders"), 6);
  EXPECT_EQ(sqlite_count(db, "audit"), 1);
}

// Every kind that writes outside the run records its writes under a preview and sends
// nothing: the endpoints below answer nobody, so a node that tried would fail or count
// errors, and the shell command would leave its file.
TEST(PreviewRun, EveryWritingKindRecordsWhatItWouldWriteAndSendsNothing) {
  WriterFolder dir;
  const std::string touched = dir.file("touched");
  const Json nowhere_broker{{"host", "127.0.0.1"}, {"port", "1"}};
  const Json nowhere_ftp{
      {"protocol", "sftp"}, {"host", "127.0.0.1"}, {"port", "1"}, {"user", "u"}, {"password", "p"}};
  // `writes` is the expected number of recorded writes, and `field` picks the column of the first
  // one to compare with `first`. A null `resource` means the node gets none, and an empty `first`
  // skips the comparison.
  struct Case {
    const char* type;
    Json props;
    Json resource;
    std::size_t writes;
    const char* field;
    const char* first;  // the field's text in the first write
  };
  // With two input rows, the kinds that act on each row record two writes, while sink_ftp gathers
  // both rows into one file and records one. Placeholders are expected to be filled from the row,
  // so the URL ending in ${id} becomes ".../in/1" for order 1. The shell command contains the
  // temporary path, so its text is not compared.
  const Case cases[] = {
      {"sink_mqtt", Json{{"topic", "orders"}}, nowhere_broker, 2, "payload",
       R"({"amount":150,"country":"IT","id":1,"note":"first, big"})"},
      {"sink_activemq", Json{{"host", "127.0.0.1"}, {"port", "1"}, {"destination", "q"}}, Json(), 2,
       "destination", "q"},
      {"sink_kafka", Json{{"restProxyUrl", "http://127.0.0.1:1"}, {"topic", "t"}}, Json(), 2, "key", "1"},
      {"sink_http", Json{{"url", "http://127.0.0.1:1/in/${id}"}, {"method", "POST"}}, Json(), 2, "url",
       "http://127.0.0.1:1/in/1"},
      {"http_request", Json{{"url", "http://127.0.0.1:1/x"}, {"method", "PUT"}}, Json(), 2, "method", "PUT"},
      {"mail_sink",
       Json{{"smtpHost", "127.0.0.1"},
            {"smtpPort", "1"},
            {"fromEmail", "a@b.c"},
            {"toEmails", "x@y.z"},
            {"subject", "Order {id}"}},
       Json(), 2, "subject", "Order 1"},
      {"shell_exec", Json{{"command", "touch '" + touched + "-${id}'"}, {"runPerRow", "true"}}, Json(), 2,
       "command", ""},
      {"ssh_exec",
       Json{{"command", "echo ${id}"},
            {"host", "127.0.0.1"},
            {"port", "1"},
            {"user", "u"},
            {"runPerRow", "true"}},
       Json(), 2, "host", "127.0.0.1"},
      {"sink_ftp", Json{{"remotePath", "/in"}, {"fileName", "orders.csv"}}, nowhere_ftp, 1, "file",
       "/in/orders.csv"},
  };
  // Cuts the sample text just before order 3, which leaves the header and orders 1 and 2. Changing
  // the start of order 3 in kOrders would break this search and let all six rows through.
  const std::string input =
      dir.write("o.csv", std::string(kOrders).substr(0, std::string(kOrders).find("3,FR")));
  for (const Case& c : cases) {
    NodePlan writer = lane_node("w", c.type, c.props);
    if (!c.resource.is_null()) {
      writer.spec["resource"] = c.resource;
      writer.spec["resourceId"] = "res";
    }
    const Plan plan =
        plan_of({lane_of("w",
                         {lane_node("src", "source_file",
                                    Json{{"format", "csv"}, {"path", input}, {"fields", order_fields()}}),
                          writer, lane_node("after", "log", Json::object())},
                         {edge("src", "output", "w"), edge("w", "output", "after")})});
    const PreviewResult result = preview(plan, "w");
    ASSERT_FALSE(result.error) << c.type << ": " << *result.error;
    ASSERT_TRUE(result.writes) << c.type;
    EXPECT_EQ(result.writes->total, c.writes) << c.type;
    EXPECT_FALSE(result.writes->targets.empty()) << c.type;
    ASSERT_FALSE(result.writes->rows.empty()) << c.type;
    if (*c.first) {
      EXPECT_EQ(text_of(result.writes->rows[0], c.field), c.first) << c.type;
    }
    // A node could swallow a failed send and only log it, leaving the preview without an error, so
    // the log levels are checked as well.
    for (const PreviewLog& log : result.logs) EXPECT_NE(log.level, "error") << c.type << ": " << log.message;
  }
  // The command would create one file for each row, named after ids 1 and 2.
  EXPECT_FALSE(std::filesystem::exists(touched + "-1"));
  EXPECT_FALSE(std::filesystem::exists(touched + "-2"));
}

// A call that is not a read is recorded also when the node is a source, its
// credentials masked.
TEST(PreviewRun, AnHttpSourceThatPostsShowsItsRequest) {
  const Plan plan = plan_of({lane_of("h",
                                     {lane_node("api", "source_http",
                                                Json{{"url", "http://127.0.0.1:1/search"},
                                                     {"method", "POST"},
                                                     {"body", R"({"q": 1})"},
                                                     {"authType", "bearer"},
                                                     {"bearerToken", "s3cret"}}),
                                      lane_node("after", "log", Json::object())},
                                     {edge("api", "output", "after")})});
  const PreviewResult result = preview(plan, "api");
  ASSERT_FALSE(result.error) << *result.error;
  ASSERT_TRUE(result.writes);
  ASSERT_EQ(result.writes->rows.size(), 1u);
  EXPECT_EQ(text_of(result.writes->rows[0], "method"), "POST");
  EXPECT_EQ(text_of(result.writes->rows[0], "url"), "http://127.0.0.1:1/search");
  const std::string headers = text_of(result.writes->rows[0], "headers");
  // Two checks belong together here: the header must still be listed, so that one sees the request
  // carries credentials, and the token itself must appear nowhere in the text.
  EXPECT_NE(headers.find("Authorization: ***"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("s3cret"), std::string::npos) << headers;
}

TEST(PreviewRun, ListenersWritersAndRefusalsBeforeANodeLeaveNoSample) {
  WriterFolder dir;
  const std::string input = dir.write("o.csv", kOrders);
  // Makes a fresh source node for each plan; the lane takes its nodes by value, so the cases share
  // nothing but the input path.
  const auto src = [&] { return lane_node("src", "source_file", Json{{"format", "csv"}, {"path", input}}); };
  // Exactly one of `unavailable` and `error` is set in each case, and the loop below picks its
  // checks by which one is not null. The first stands for a node that has no sample by its nature,
  // the second for a failure.
  struct Case {
    const char* name;
    Plan plan;
    const char* node;
    std::map<std::string, std::string> refusals;
    const char* unavailable;  // else the error
    const char* error;
  };
  // The sentences are compared in full. The wording differs by position: a listener before the
  // node is named as the origin of its rows, while the listener previewed itself is the subject.
  // In the last case the refusal belongs to "src", yet previewing "calc" must return it word for
  // word because "calc" depends on that node.
  const Case cases[] = {
      {"a sink before the node",
       plan_of({lane_of("l",
                        {src(), lane_node("sink", "sink_file", Json{{"path", dir.file("x.csv")}}),
                         lane_node("calc", "transform", Json::object(), Json::parse(kDoubled))},
                        {edge("src", "output", "sink"), edge("sink", "output", "calc")})}),
       "calc",
       {},
       "\"node sink\" before this node writes files, which a preview does not do: preview \"node sink\" to "
       "see what it "
       "would write.",
       nullptr},
      {"a listener before the node",
       plan_of({lane_of("l",
                        {lane_node("hook", "webhook_receiver", Json{{"port", "9999"}}),
                         lane_node("calc", "transform", Json::object(), Json::parse(kDoubled))},
                        {edge("hook", "output", "calc")})}),
       "calc",
       {},
       "The rows of this node come from \"node hook\", which receives HTTP requests only while the plan "
       "runs: there "
       "is no sample before a run.",
       nullptr},
      {"the listener itself",
       plan_of({lane_of("l", {lane_node("hook", "webhook_receiver", Json{{"port", "9999"}})}, {})}),
       "hook",
       {},
       "\"node hook\" receives HTTP requests only while the plan runs: there is no sample before a run.",
       nullptr},
      {"the error handler",
       plan_of({lane_of("l", {src(), lane_node("eh", "error_handler", Json::object())}, {})}),
       "eh",
       {},
       "\"node eh\" receives the lane's errors only while the plan runs: there is no sample before a run.",
       nullptr},
      {"a node the compiler refused, before the node",
       plan_of({lane_of("l", {src(), lane_node("calc", "transform", Json::object())},
                        {edge("src", "output", "calc")})}),
       "calc",
       {{"src", "File Input \"node src\": no file chosen"}},
       nullptr,
       "File Input \"node src\": no file chosen"},
  };
  for (const Case& c : cases) {
    const PreviewResult result = preview(c.plan, c.node, 20, {}, c.refusals);
    if (c.unavailable) {
      EXPECT_EQ(result.unavailable.value_or("<none>"), c.unavailable) << c.name;
      EXPECT_FALSE(result.error) << c.name;
    } else {
      EXPECT_EQ(result.error.value_or("<none>"), c.error) << c.name;
    }
    // Holds for both outcomes: neither may come with rows that look like a sample.
    EXPECT_TRUE(result.ports.empty()) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.csv")));

  // A refusal of a node the preview does not run changes nothing.
  const Plan two = plan_of({lane_of("l", {src(), lane_node("other", "transform", Json::object())}, {})});
  // "other" has no edge to "src", so it is not on the way to the previewed node and its refusal
  // must not surface.
  const PreviewResult result = preview(two, "src", 2, {}, {{"other", "refused"}});
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.ports.at(0).rows.size(), 2u);
}

// The run's failure is the preview's, in the run's words.
TEST(PreviewRun, TheRunsOwnFailureIsShown) {
  WriterFolder dir;
  const Plan plan = plan_of(
      {lane_of("l",
               {lane_node("src", "source_file", Json{{"format", "csv"}, {"path", dir.file("missing.csv")}}),
                lane_node("calc", "transform", Json::object(), Json::parse(kDoubled))},
               {edge("src", "output", "calc")})});
  // The file is never created, so reading it fails in the preview and in the run alike.
  const PreviewResult result = preview(plan, "calc");
  const LaneOutcome run = run_lane(plan);
  // Must come before the comparison, as there is a message to compare only if the run failed.
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(result.error.value_or("<none>"), run.error());
}

// The rows of a Bridge In come from the other lane's nodes up to its Bridge Out.
TEST(PreviewRun, ABridgedLaneRunsUpToItsBridgeOut) {
  WriterFolder dir;
  // The bridge id "b1" has to agree in three places: the config of the Bridge Out, the config of
  // the Bridge In and the BridgePlan that ties lane "a" to lane "b".
  const Plan plan = plan_of(
      {lane_of(
           "a",
           {lane_node(
                "src", "source_file",
                Json{{"format", "csv"}, {"path", dir.write("o.csv", kOrders)}, {"fields", order_fields()}}),
            lane_node("out", "bridge_out", Json::object(), Json{{"bridge_id", "b1"}})},
           {edge("src", "output", "out")}),
       lane_of("b",
               {lane_node("in", "bridge_in", Json::object(), Json{{"bridge_id", "b1"}}),
                lane_node("calc", "transform", Json::object(), Json::parse(kDoubled))},
               {edge("in", "output", "calc")})},
      {BridgePlan{"b1", "a", "out", "b", "in"}});
  // The limit of 2 applies to the source in the other lane: orders 1 and 2 cross the bridge and
  // are doubled to 300 and 100.
  const PreviewResult result = preview(plan, "calc", 2);
  ASSERT_FALSE(result.error) << *result.error;
  ASSERT_EQ(result.ports.size(), 1u);
  EXPECT_EQ(texts(result.ports[0].rows),
            (std::vector<std::string>{"1|IT|150|first, big|300", "2|IT|50|small|100"}));
  // The Bridge Out is shown by what it sends.
  const PreviewResult out = preview(plan, "out", 1);
  ASSERT_FALSE(out.error) << *out.error;
  // No edge leaves the Bridge Out within its lane, so the result is expected to be flagged as
  // inputs, with the one sampled row on its single port.
  EXPECT_TRUE(out.inputs);
  ASSERT_EQ(out.ports.size(), 1u);
  EXPECT_EQ(out.ports[0].total, 1u);
}

// Directory iteration has no fixed order, so the names are sorted before they are compared. Names
// starting with a dot are listed too, which is how the state file shows up.
std::vector<std::string> entries_of(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A directory scan that remembers the files it has seen remembers nothing in a preview.
TEST(PreviewRun, ADirectoryScanMarksNothingAsProcessed) {
  WriterFolder dir;
  std::filesystem::create_directory(dir.path / "in");
  dir.write("in/a.csv", "x\n1\n");
  // Remembering by path in a file store makes a real scan leave a state file inside the scanned
  // folder, which gives the test something visible to look for.
  const Plan plan = plan_of({lane_of("l",
                                     {lane_node("dw", "dir_watcher",
                                                Json{{"mode", "scan"},
                                                     {"directory", dir.file("in")},
                                                     {"dedupMode", "path"},
                                                     {"dedupStore", "file"}}),
                                      lane_node("log", "log", Json::object())},
                                     {edge("dw", "output", "log")})});
  // Two previews in a row: had the first marked a.csv as seen, the second would find 0 new files
  // instead of 1.
  for (int i = 0; i < 2; ++i) {
    const PreviewResult result = preview(plan, "dw");
    ASSERT_FALSE(result.error) << *result.error;
    EXPECT_EQ(result.ports.at(0).total, 1u) << "preview " << i;
  }
  EXPECT_EQ(entries_of(dir.path / "in"), (std::vector<std::string>{"a.csv"}));
  // The real run does leave the state file, which proves that these settings switch the memory on
  // and that its absence above is due to the preview.
  ASSERT_TRUE(run_lane(plan).has_value());
  EXPECT_EQ(entries_of(dir.path / "in"), (std::vector<std::string>{".kestrel_dw_state.json", "a.csv"}));
}

}  // namespace preview_run_test
}  // namespace kx
