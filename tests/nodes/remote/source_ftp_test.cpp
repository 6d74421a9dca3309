// The FTP source node through the engine's dispatcher against the real FTP servers
// (listing rows, file contents plain, gzip and zip, a zip bomb refused, a row budget
// across files, after-fetch actions), the trigger check's readiness rules, and the
// listening trigger through the lane runner (state and delete only after the
// downstream nodes succeeded).
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include <fmt/format.h>

#include "connect/tls/tls_trust.hpp"
#include "engine/exec/lane_runner.hpp"
#include "nodes/dispatch_run.hpp"
#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/port_preparation.hpp"
#include "nodes/remote/ftp_state_file.hpp"
#include "nodes/remote/ftp_trigger_check.hpp"
#include "nodes/remote/source_ftp.hpp"
#include "nodes/row_node_harness.hpp"
#include "support/ftp_servers.hpp"
#include "nodes/remote/packed_fixtures.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace source_ftp_test {

namespace fs = std::filesystem;
using test::FtpTestServer;

// Holds the CA file override for as long as the object lives. Because the reset sits in the
// destructor, it also runs when a failed ASSERT returns from the test early, so later tests don't
// inherit the setting. Create it before the first dispatch that connects.
struct TrustTestCa {
  TrustTestCa() { tls_set_ca_file_override(test_services::env("KX_TEST_CA_FILE").value_or("")); }
  ~TrustTestCa() { tls_set_ca_file_override(""); }
};

// Turns the server's connection parameters into the resource JSON that a node reads. The password
// is dereferenced unconditionally, so the server passed in must have one set.
Json resource_of(const FtpTestServer& s) {
  return Json{{"protocol", s.params.protocol}, {"host", s.params.host}, {"port", s.params.port},
              {"user", s.params.user},         {"password", *s.params.password}, {"connectTimeout", 10}};
}

// Joins the process id, the tag and a counter shared by all calls: process 812 asking first for
// "limits" gets n812_limits_1, and the next call ends in _2 whatever its tag. Files left by
// another run or test therefore don't show up in a listing. The counter is unsynchronised, so call
// this from the test's own thread.
std::string unique_folder(const std::string& tag) {
  static int counter = 0;
  return fmt::format("n{}_{}_{}", ::getpid(), tag, ++counter);
}

using test::gzip_of;
using test::zip_of;

// Collects one column as a multiset, so a comparison ignores row order but still notices a row
// that was delivered twice.
std::multiset<std::string> column(const std::vector<Row>& rows, const char* name) {
  std::multiset<std::string> out;
  for (const Row& r : rows) out.insert(test::text_of(r, name));
  return out;
}

// The parameter pairs a server's name with the protocol to speak to it; both go to the server
// lookup at the start of the test body.
class SourceFtp : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(SourceFtp, ListContentsArchivesAndBudget) {
  const auto [server, protocol] = GetParam();
  KX_FTP_SERVER(s, server, protocol);
  TrustTestCa trust;
  test::TempFolder tmp;
  // Two views of one folder: rel is relative to the server's root and is used to place files,
  // while base is the path the node is given and must report back.
  const std::string rel = unique_folder(protocol);
  const std::string base = s.remote(rel);
  test::put_remote_file(s, rel + "/a.csv", "id,v\n1,x\n2,y\n");
  test::put_remote_file(s, rel + "/sub/b.csv", "id,v\n3,z\n");
  test::put_remote_file(s, rel + "/notes.txt", "n");

  // notes.txt is dropped by the pattern, and sub/b.csv can be found only by descending into sub.
  // The folder sub itself must not appear as a row.
  auto listed = test::dispatch_node(
      "source_ftp", "src",
      {{"remotePath", base}, {"outputMode", "list_files"}, {"recursive", true}, {"filePattern", "*.csv"}},
      resource_of(s));
  ASSERT_TRUE(listed.outcome) << listed.outcome.error();
  EXPECT_EQ(column(listed.rows, "path"), (std::multiset<std::string>{base + "/a.csv", base + "/sub/b.csv"}));
  EXPECT_EQ(test::columns_of(listed.rows.at(0)), (std::vector<std::string>{"name", "path", "is_dir", "size", "modified_at"}));

  // With name_desc, b.csv is read before a.csv, which is what lets the checks on row 0 below
  // expect the file in sub.
  auto content = test::dispatch_node("source_ftp", "src", {{"remotePath", base}, {"recursive", true},
                                                           {"filePattern", "*.csv"}, {"fileOrder", "name_desc"}},
                                     resource_of(s));
  ASSERT_TRUE(content.outcome) << content.outcome.error();
  EXPECT_EQ(column(content.rows, "id"), (std::multiset<std::string>{"1", "2", "3"}));
  EXPECT_EQ(test::text_of(content.rows.at(0), "_filepath"), base + "/sub/b.csv");
  // The size is that of the whole file in bytes, header included: "id,v\n" is 5 and "3,z\n" is 4,
  // giving 9.
  EXPECT_EQ(test::text_of(content.rows.at(0), "_filesize"), "9");

  // Packed files: a gzip file, a zip of two members, and a zip bomb that is refused.
  const std::string packed_rel = unique_folder("packed");
  test::put_remote_file(s, packed_rel + "/g/data.csv.gz", gzip_of("id\n7\n8\n"));
  test::put_remote_file(s, packed_rel + "/z/two.zip", zip_of({{"in/one.csv", "id\n1\n"}, {"two.csv", "id\n2\n"}}));
  // Four MiB of a single repeated character, which compresses to a tiny fraction of its unpacked
  // size. It shares a folder with the good archive so that one run meets both.
  test::put_remote_file(s, packed_rel + "/z/bomb.zip", zip_of({{"zeros.csv", std::string(4 << 20, '0')}}));
  auto gz = test::dispatch_node("source_ftp", "src", {{"remotePath", s.remote(packed_rel + "/g")}, {"compression", "gzip"}},
                                resource_of(s));
  ASSERT_TRUE(gz.outcome) << gz.outcome.error();
  EXPECT_EQ(column(gz.rows, "id"), (std::multiset<std::string>{"7", "8"}));
  // The reported name is that of the unpacked content, without the .gz ending.
  EXPECT_EQ(test::text_of(gz.rows.at(0), "_filename"), "data.csv");
  auto zipped = test::dispatch_node("source_ftp", "src",
                                    {{"remotePath", s.remote(packed_rel + "/z")}, {"compression", "zip"}}, resource_of(s));
  // The refused archive doesn't fail the run: onFileError isn't set here, so the outcome is a
  // success, the good archive's rows arrive and the refusal is found in the run's log. Member
  // names are reported without their folder, so in/one.csv becomes one.csv.
  ASSERT_TRUE(zipped.outcome) << zipped.outcome.error();
  EXPECT_EQ(column(zipped.rows, "_filename"), (std::multiset<std::string>{"one.csv", "two.csv"}));
  const auto logs = test::log_messages(zipped.run_id);
  // Compares only the start of the message, up to the entry's name, so the wording of the reason
  // is free to change.
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& m) {
    return m.starts_with("FTP: error on " + s.remote(packed_rel + "/z/bomb.zip") + " \u2014 zip entry 'zeros.csv': ");
  })) << fmt::format("{}", fmt::join(logs, "\n"));

  // A row budget of 2 across files: the first file is whole and deleted, the
  // second is cut short and stays.
  const std::string budget_rel = unique_folder("budget");
  test::put_remote_file(s, budget_rel + "/1.csv", "id\n1\n");
  test::put_remote_file(s, budget_rel + "/2.csv", "id\n2\n3\n");
  // 1.csv uses one row of the budget, leaving one for 2.csv, whose row with id 3 stays unread.
  // Deleting 2.csv at that point would lose that row.
  auto budget = test::dispatch_node("source_ftp", "src",
                                    {{"remotePath", s.remote(budget_rel)}, {"limit", 2}, {"afterFetch", "delete"}},
                                    resource_of(s));
  ASSERT_TRUE(budget.outcome) << budget.outcome.error();
  EXPECT_EQ(budget.rows.size(), 2u);
  // Looks in the server's root on the local disk, so the check doesn't depend on the client code
  // under test.
  EXPECT_FALSE(fs::exists(s.root / budget_rel / "1.csv"));
  EXPECT_TRUE(fs::exists(s.root / budget_rel / "2.csv"));

  if (s.server != "pyftpd") return;  // vsftpd's LIST of a missing folder is an empty listing
  auto missing = test::dispatch_node("source_ftp", "src", {{"remotePath", "/no-such-" + rel}}, resource_of(s));
  ASSERT_FALSE(missing.outcome);
  // The server's own text follows this prefix and isn't compared.
  EXPECT_TRUE(missing.outcome.error().starts_with("source_ftp src: listing of '/no-such-" + rel + "' failed: "))
      << missing.outcome.error();
}

// A workbook of one sheet: a header and two rows of two cells (six cells).
std::string six_cell_workbook(const test::TempFolder& tmp) {
  // The library writes to a path, while the upload helper takes the contents, so the workbook goes
  // through a temporary file and is read back as bytes.
  const std::string path = tmp.file("six.xlsx");
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "S");
  const char* cells[3][2] = {{"id", "v"}, {"1", "a"}, {"2", "b"}};
  for (lxw_row_t r = 0; r < 3; ++r)
    for (lxw_col_t c = 0; c < 2; ++c) worksheet_write_string(sheet, r, c, cells[r][c], nullptr);
  // Closing is what writes the file and frees the book, so it has to come before the read below,
  // and the sheet pointer is invalid afterwards.
  EXPECT_EQ(workbook_close(book), LXW_NO_ERROR);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The document limits of the settings apply to the files the FTP source reads,
// as they do to the File Input's: each refusal names the setting that raises it.
TEST(SourceFtpLimits, TheDocumentLimitsOfTheSettingsApply) {
  KX_FTP_SERVER(s, "pyftpd", "ftp");
  const std::string rel = unique_folder("limits");
  // Five levels of nesting, one object around four arrays, which lies between the limits 3 and 10
  // tried below.
  test::put_remote_file(s, rel + "/deep/d.json", R"({"a":[[[[1]]]]})");
  // The text is 3 MiB long, between the limits of 2 and 4 tried below.
  test::put_remote_file(s, rel + "/long/l.xml", "<r><v>" + std::string(3 << 20, 'x') + "</v></r>");
  test::TempFolder tmp;
  test::put_remote_file(s, rel + "/cells/c.xlsx", six_cell_workbook(tmp));
  struct Case {
    const char* folder;
    const char* format;
    const char* key;
    int value;
    const char* refusal;  // none: the file reads
  };
  // Each document is tried on both sides of its limit, so a refusal is shown to come from the
  // setting and not from the file. The sheet cases also pin the boundary: six cells are refused at
  // 5 and accepted at 6, so the limit is inclusive.
  const Case cases[] = {
      {"deep", "json", "maxDepth", 3, "raise it with the setting 'maxDepth'"},
      {"deep", "json", "maxDepth", 10, nullptr},
      {"long", "xml", "maxValueMB", 2, "raise it with the setting 'maxValueMB'"},
      {"long", "xml", "maxValueMB", 4, nullptr},
      {"cells", "excel", "maxSheetCells", 5, "maxSheetCells"},
      {"cells", "excel", "maxSheetCells", 6, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}={}", c.format, c.key, c.value));
    // "stop" makes a refused file the error of the whole run, which is where the refusal text is
    // looked up below.
    auto run = test::dispatch_node("source_ftp", "src",
                                   {{"remotePath", s.remote(rel + "/" + c.folder)}, {"fileFormat", c.format},
                                    {"onFileError", "stop"}, {c.key, c.value}},
                                   resource_of(s));
    if (!c.refusal) {
      EXPECT_TRUE(run.outcome) << run.outcome.error();
      // Guards against a run that reports success after silently skipping the file.
      EXPECT_FALSE(run.rows.empty());
      continue;
    }
    EXPECT_FALSE(run.outcome);
    // The expectation above doesn't end the test, so the remaining cases still run; error() may be
    // called only when there is no value, hence this second test.
    if (!run.outcome) {
      EXPECT_NE(run.outcome.error().find(c.refusal), std::string::npos) << run.outcome.error();
    }
  }
}

// The generator builds names such as pyftpd_ftp. GoogleTest accepts only letters, digits and
// underscores there, so a new server name must keep to those.
INSTANTIATE_TEST_SUITE_P(Servers, SourceFtp,
                         ::testing::Values(std::pair{"pyftpd", "ftp"}, std::pair{"vsftpd", "ftps"},
                                           std::pair{"sshd", "sftp"}),
                         [](const auto& info) { return std::string(info.param.first) + "_" + info.param.second; });

TEST(SourceFtpWatch, WaitsForFilesUntilTheLaneStops) {
  KX_FTP_SERVER(s, "pyftpd", "ftp");
  const std::string rel = unique_folder("watch");
  // Placing a file two levels down creates the watched folder while leaving no file directly in
  // it. The node isn't set to recurse, so it has nothing to fetch.
  test::put_remote_file(s, rel + "/empty/.keep-dir/x", "");
  NodeContext ctx = test::node_context("ftp-watch", "src",
                                       {{"remotePath", s.remote(rel + "/empty")}, {"fetchMode", "watch"}});
  ctx.spec["resource"] = resource_of(s);
  auto [tx, rx] = row_channel(10);
  // The lambda is mutable because the sender it captured by move is moved on again into the node.
  // ctx is captured by reference and must outlive the task, which running.get() below ensures.
  auto running = std::async(std::launch::async, [&, tx = std::move(tx)]() mutable {
    return run_source_ftp(ctx, std::nullopt, std::move(tx));
  });
  const std::string waiting =
      fmt::format("FTP: waiting for files in '{}' (checking every 30 s)", s.remote(rel + "/empty"));
  // Waiting for the message shows that the node has reached its waiting state before it is
  // stopped; cancelling at once could stop it earlier and prove nothing.
  const bool announced = test::eventually([&] {
    const auto logs = test::log_messages(ctx.node.run_id);
    return std::find(logs.begin(), logs.end(), waiting) != logs.end();
  });
  // Cancelled before the result is checked, so that a missing message still lets the node end
  // instead of leaving the test blocked on the future.
  ctx.stop_signal.cancel();
  EXPECT_TRUE(announced) << fmt::format("{}", fmt::join(test::log_messages(ctx.node.run_id), "\n"));
  auto outcome = running.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->rows_out, 0u);
}

TEST(FtpTriggerCheck, ReadinessRules) {
  KX_FTP_SERVER(s, "pyftpd", "ftp");
  test::TempFolder tmp;
  const std::string rel = unique_folder("check");
  // Uploaded as b before a, so the later expectation of a.csv first shows that the result is
  // ordered by name, not by arrival.
  test::put_remote_file(s, rel + "/b.csv", "b");
  test::put_remote_file(s, rel + "/a.csv", "a");
  test::put_remote_file(s, rel + "/grow.csv", "1");
  const std::string state = tmp / "state.json";
  auto spec = build_node_spec(Json{{"props", {{"remotePath", "/" + rel}, {"stateFile", state}, {"fileFormat", "csv"}}},
                                   {"resource", resource_of(s)}});
  ASSERT_TRUE(spec.has_value());
  auto names = [](const std::vector<RemoteFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.name);
    return out;
  };
  // Carries what one check saw into the next. A file is ready when a later check finds it
  // unchanged, so the first check yields nothing and merely records the three files.
  FtpObservations seen;
  auto first = check_ftp_trigger("trg", *spec, seen);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->empty());
  EXPECT_EQ(seen.size(), 3u);
  // The file grows from one byte to three between two checks, so it counts as changed. The
  // temporary stream is closed at the end of this statement, which puts the bytes on disk before
  // the next listing.
  std::ofstream(s.root / rel / "grow.csv", std::ios::app) << "23";
  auto second = check_ftp_trigger("trg", *spec, seen);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(names(*second), (std::vector<std::string>{"a.csv", "b.csv"}));
  // Processed versions are forgotten; the grown file is ready once it stops growing.
  ASSERT_TRUE(write_ftp_state_file(state, {ftp_file_key((*second)[0])}).has_value());
  auto third = check_ftp_trigger("trg", *spec, seen);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(names(*third), (std::vector<std::string>{"b.csv", "grow.csv"}));
  EXPECT_FALSE(seen.contains("/" + rel + "/a.csv"));

  // A failed listing must not discard what was observed, or files already seen once would have to
  // start over at the next check.
  FtpObservations untouched = seen;
  auto bad = build_node_spec(Json{{"props", {{"remotePath", "/" + rel}, {"stateFile", state}}},
                                  {"resource", {{"protocol", "xyz"}}}});
  auto refused = check_ftp_trigger("trg", *bad, seen);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), fmt::format("listing of '/{}' failed: Protocol 'xyz' not supported", rel));
  EXPECT_EQ(seen.size(), untouched.size());
}

// The engine's dispatcher plus a "sink_test" kind that drains its input and fails
// when its props say so.
NodeOutcome with_test_sink(NodeCall call) {
  // Every other kind goes to the real dispatcher, so the source in the lane below is the engine's
  // own.
  if (call.node_type != "sink_test") return node_dispatch(std::move(call));
  auto input = take_main_input(call.inputs);
  std::uint64_t rows = 0;
  while (input && input->recv(call.ctx.cancel)) ++rows;
  // Fails only after the input is drained, so the source can deliver all its rows and complete in
  // both variants; what differs is solely the downstream result.
  if (call.ctx.spec["props"].value("fail", false)) return std::unexpected(std::string("sink refused"));
  return NodeStats{rows, 0, 0, 0, std::nullopt};
}

NodePlan plan_node(std::string id, std::string type, Json props, Json resource = nullptr) {
  NodePlan n;
  n.node_id = std::move(id);
  n.node_type = std::move(type);
  n.label = n.node_id;
  n.config = Json::object();
  n.spec = Json{{"props", std::move(props)}};
  // A node without a resource gets no such key at all, rather than one holding null.
  if (!resource.is_null()) n.spec["resource"] = std::move(resource);
  return n;
}

TEST(FtpListeningTrigger, StateAndDeleteOnlyAfterDownstreamSuccess) {
  KX_FTP_SERVER(s, "pyftpd", "ftp");
  test::TempFolder tmp;
  for (const bool downstream_fails : {true, false}) {
    SCOPED_TRACE(downstream_fails ? "downstream fails" : "downstream succeeds");
    const std::string rel = unique_folder("trigger");
    test::put_remote_file(s, rel + "/a.csv", "id\n1\n2\n");
    // Each pass has its own folder and state file, so the failing pass can't influence the
    // succeeding one.
    const std::string state = tmp / fmt::format("state-{}.json", downstream_fails);
    const std::string run_id = test::unique_run_id("ftp-trigger");
    LanePlan lane;
    lane.lane_id = "L";
    lane.label = "lane";
    lane.nodes = {plan_node("src", "source_ftp",
                            {{"remotePath", "/" + rel},
                             {"fetchMode", "continuous"},
                             {"pollInterval", 5},
                             {"afterFetch", "delete"},
                             {"stateFile", state}},
                            resource_of(s)),
                  plan_node("sink", "sink_test", {{"fail", downstream_fails}})};
    lane.edges = {EdgePlan{"e1", "src", "output", "sink", "input"}};
    // The engine's usual services with just the dispatch function replaced, which makes the
    // sink_test kind known to the lane.
    LaneServices services = engine_lane_services();
    services.dispatch = with_test_sink;
    StopSignal stop;
    // Taken before the lane starts, so that no event of the source can slip by ahead of the
    // cursor.
    const std::uint64_t cursor = test::bus_cursor();
    auto running = std::async(std::launch::async, [&] {
      return run_lane(lane, run_id, stop, {}, {}, services, LaneRunnerPacing{std::chrono::milliseconds(20)});
    });
    // Counts the source's completion events; the 2 matches the two data rows of a.csv.
    auto completions = [&] {
      std::size_t n = 0;
      for (const std::string& e : test::node_events_since(cursor, "src"))
        if (e.starts_with("completed|0|2|")) ++n;
      return n;
    };
    ASSERT_TRUE(test::eventually([&] { return completions() >= 1; }));
    // The source's completion alone doesn't show that the sink has finished or that the follow-up
    // work is done. Stopping the lane and waiting for it to return settles the files before they
    // are checked.
    stop.cancel();
    (void)running.get();
    // The two checks are opposites: after a failure the remote file remains and no state is
    // written, so the file can be fetched again; after a success the file is gone and its key is
    // recorded.
    EXPECT_EQ(fs::exists(s.root / rel / "a.csv"), downstream_fails);
    EXPECT_EQ(fs::exists(state), !downstream_fails);
    if (!downstream_fails) {
      EXPECT_EQ(read_ftp_state_file(state)->size(), 1u);
    }
  }
}

}  // namespace source_ftp_test
}  // namespace kx
