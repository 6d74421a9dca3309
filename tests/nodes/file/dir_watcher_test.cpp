// The directory watcher on real temporary folders: scan filters and order, the
// missing-folder failure, de-duplication through a state file, the cases where
// files must stay unrecorded, one-shot watching per event kind, the stability wait,
// continuous listening, and a plan run through the engine's dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/lane_executor.hpp"
#include "engine/exec/lane_runner.hpp"
#include "nodes/file/dir_watcher.hpp"
#include "nodes/file/dir_watcher_events.hpp"
#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"
#include "nodes/row_node_harness.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace dir_watcher_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text_of(const Row& row, std::string_view column) {
  const Value* v = row_get(row, column);
  return v == nullptr ? "<none>" : value_to_text(*v);
}

// Keeps the order in which the rows arrived, so comparing with a list checks sorting as well as
// selection.
std::vector<std::string> names_of(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(text_of(r, "filename"));
  return out;
}

// Binary mode keeps the bytes as they are on disk, which the exact comparison of the state file
// relies on.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Moves the modification time into the past, so age filters and time order can be tested without
// waiting.
void set_age(const fs::path& path, std::chrono::minutes age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// What one run of the node gave: its result and the rows it sent before returning.
struct NodeRun {
  NodeOutcome outcome;
  std::vector<Row> rows;
};

// Runs the node over `props` with a connected output, collecting every row.
NodeRun run_node(NodeContext ctx) {
  // The sender moves into the node, and the rows are collected only after the node has returned.
  // Nobody reads while it runs, so this helper is meant for the few rows these tests produce.
  auto [tx, rx] = row_channel();
  NodeRun run{run_dir_watcher(ctx, std::nullopt, std::move(tx)), {}};
  run.rows = test::drain_queued(rx);
  return run;
}

// The node id is the same dw on every call. The name of the state file contains it, so scans of
// one folder share their record of known files.
NodeRun scan(const fs::path& dir, Json props) {
  props["directory"] = dir.string();
  return run_node(test::node_context("dirwatch", "dw", std::move(props)));
}

// The sizes all differ, from 10 to 100 bytes, old.csv is 90 minutes old, and d.csv lies in a
// subfolder, so each filter or sort order gives a list of its own.
TEST(DirWatcherScan, FiltersSortAndLimitAsSet) {
  test::TempFolder tmp;
  tmp.write("b.csv", std::string(100, 'b'));
  tmp.write("A.CSV", std::string(10, 'a'));
  tmp.write("c.txt", std::string(50, 'c'));
  set_age(tmp.write("old.csv", std::string(30, 'o')), 90min);
  fs::create_directory(tmp.path / "sub");
  tmp.write("sub/d.csv", std::string(70, 'd'));

  // The minimum size is inclusive: c.txt with exactly 50 bytes passes. The pattern ?.csv needs one
  // character before the dot, which drops old.csv but admits d.csv once recursion is on. The limit
  // applies after sorting, so order by modification with limit 1 gives the oldest match. Numbers
  // may be given as text or as numbers.
  struct Case {
    const char* name;
    Json props;
    std::vector<std::string> expected;
  } cases[] = {
      {"name order, case folded", Json::object(), {"A.CSV", "b.csv", "c.txt", "old.csv"}},
      {"pattern any case", {{"pattern", "*.csv"}}, {"A.CSV", "b.csv", "old.csv"}},
      {"minimum size", {{"minSize", "50"}}, {"b.csv", "c.txt"}},
      {"age", {{"maxAgeMin", 60}}, {"A.CSV", "b.csv", "c.txt"}},
      {"recursive", {{"recursive", "yes"}, {"pattern", "?.csv"}}, {"A.CSV", "b.csv", "d.csv"}},
      {"size descending", {{"sortBy", "size"}, {"sortDir", "desc"}}, {"b.csv", "c.txt", "old.csv", "A.CSV"}},
      {"modified", {{"sortBy", "modified"}, {"pattern", "*.csv"}, {"limit", 1}}, {"old.csv"}},
      {"limit", {{"limit", "2"}}, {"A.CSV", "b.csv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeRun run = scan(tmp.path, c.props);
    ASSERT_TRUE(run.outcome) << run.outcome.error();
    EXPECT_EQ(names_of(run.rows), c.expected);
    EXPECT_EQ(run.outcome->rows_out, c.expected.size());
  }
}

// Only the last part of report.tar.gz counts as the extension, and it comes without its dot. Times
// are text with an explicit UTC offset, so rows do not depend on the machine's time zone.
TEST(DirWatcherScan, RowsCarrySevenColumnsAndUtcTimes) {
  test::TempFolder tmp;
  const std::string path = tmp.write("report.tar.gz", "12345");
  NodeRun run = scan(tmp.path, Json::object());
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  ASSERT_EQ(run.rows.size(), 1u);
  const Row& row = run.rows[0];
  EXPECT_EQ(row.schema->columns,
            (std::vector<std::string>{"path", "filename", "extension", "directory", "size", "created_at",
                                      "modified_at"}));
  EXPECT_EQ(text_of(row, "path"), path);
  EXPECT_EQ(text_of(row, "extension"), "gz");
  EXPECT_EQ(text_of(row, "directory"), tmp.path.string());
  EXPECT_EQ(std::get<std::int64_t>(*row_get(row, "size")), 5);
  EXPECT_TRUE(text_of(row, "modified_at").ends_with("+00:00"));
}

// std::filesystem has no call to set a creation time, so the entries are built by hand. A file may
// have no such time; x and y then come first in ascending order and keep their input order between
// themselves, which needs a stable sort.
TEST(DirWatcherScan, CreatedOrderPutsAbsentTimesFirstAndKeepsTies) {
  auto entry = [](std::string name, std::optional<std::string> created) {
    FileEntry e;
    e.filename = std::move(name);
    e.created_at = std::move(created);
    return e;
  };
  std::vector<FileEntry> entries{entry("late", "2024-05-01T00:00:00+00:00"), entry("x", std::nullopt),
                                 entry("early", "2024-01-01T00:00:00+00:00"), entry("y", std::nullopt)};
  sort_file_entries(entries, "created", "asc");
  std::vector<std::string> order;
  for (const FileEntry& e : entries) order.push_back(e.filename);
  EXPECT_EQ(order, (std::vector<std::string>{"x", "y", "early", "late"}));
}

TEST(DirWatcherScan, AFolderThatCannotBeListedFailsTheNode) {
  test::TempFolder tmp;
  const fs::path missing = tmp.path / "missing";
  // The two trailing slashes must not appear in the error, which names the folder without them.
  NodeContext ctx = test::node_context("dirwatch", "dw", Json{{"directory", missing.string() + "//"}});
  NodeRun run = run_node(ctx);
  ASSERT_FALSE(run.outcome);
  EXPECT_EQ(run.outcome.error(),
            fmt::format("dir_watcher dw: cannot list '{}': No such file or directory", missing.string()));
  // The failure is returned to the caller and also published as one event for the run.
  EXPECT_EQ(test::events_of<NodeFailed>(ctx.node.run_id).size(), 1u);
}

TEST(DirWatcherDedup, StateFileCarriesAcrossRunsAndIsLeftAloneWhenNothingIsNew) {
  test::TempFolder tmp;
  tmp.write("a.csv", "a");
  tmp.write("b.csv", "b");
  // With no pattern set, the state file would match the scan as well, since it lies in the scanned
  // folder; the node has to leave it out itself.
  const Json props{{"dedupMode", "path"}, {"dedupStore", "file"}};
  const fs::path state = tmp.path / ".kestrel_dw_state.json";

  NodeRun first = scan(tmp.path, props);
  ASSERT_TRUE(first.outcome) << first.outcome.error();
  EXPECT_EQ(names_of(first.rows), (std::vector<std::string>{"a.csv", "b.csv"}));
  ASSERT_TRUE(fs::exists(state));
  // The file is a JSON list with one key per known file, and in path mode a key is p: followed by
  // the full path.
  EXPECT_EQ(slurp(state),
            fmt::format("[\n  \"p:{}\",\n  \"p:{}\"\n]", (tmp.path / "a.csv").string(), (tmp.path / "b.csv").string()));

  // Nothing new: the state file is not rewritten (its old time stays).
  set_age(state, 30min);
  const auto stamped = fs::last_write_time(state);
  NodeRun second = scan(tmp.path, props);
  ASSERT_TRUE(second.outcome) << second.outcome.error();
  EXPECT_TRUE(second.rows.empty());  // neither the known files nor the state file itself
  EXPECT_EQ(fs::last_write_time(state), stamped);

  tmp.write("c.csv", "c");
  NodeRun third = scan(tmp.path, props);
  // One new file is enough to have the state written again, so its time is no longer the
  // back-dated one.
  EXPECT_EQ(names_of(third.rows), std::vector<std::string>{"c.csv"});
  EXPECT_NE(fs::last_write_time(state), stamped);
}

// In hash mode the content identifies a file. After the rename b.bin has a new path but known
// bytes and is skipped, while c.bin with other bytes is reported.
TEST(DirWatcherDedup, ContentHashKnowsABinaryFileUnderANewName) {
  test::TempFolder tmp;
  // The length is given because the text contains a zero byte, at which a plain C string would
  // end.
  tmp.write("a.bin", std::string("\xff\xfe\x00\x01", 4));
  const Json props{{"dedupMode", "hash"}, {"dedupStore", "file"}};
  EXPECT_EQ(names_of(scan(tmp.path, props).rows), std::vector<std::string>{"a.bin"});
  fs::rename(tmp.path / "a.bin", tmp.path / "b.bin");
  tmp.write("c.bin", "other");
  EXPECT_EQ(names_of(scan(tmp.path, props).rows), std::vector<std::string>{"c.bin"});
}

// A file may be recorded only when its row was delivered and the nodes after it succeeded;
// otherwise the next scan would skip data nobody processed. In both cases the node itself still
// succeeds, with a warning and no state file.
TEST(DirWatcherDedup, FilesStayUnrecordedWhenTheirRowsWereNotDelivered) {
  struct Case {
    const char* name;
    bool receiver_gone;
    bool downstream_fails;
    const char* warning;
  } cases[] = {
      {"refused send", true, false,
       "log|warn|0|panel|1 file(s) not marked as processed: the output was closed before every row was delivered"},
      {"downstream failed", false, true,
       "log|warn|0|panel|2 file(s) not marked as processed: downstream node(s) failed (sink)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder tmp;
    tmp.write("a.csv", "a");
    tmp.write("b.csv", "b");
    NodeContext ctx = test::node_context(
        "dirwatch", "dw",
        Json{{"directory", tmp.path.string()}, {"dedupMode", "path"}, {"dedupStore", "file"}});
    ctx.completion_registry = completion_registry_new({EdgeLink{"dw", "output", "sink"}}, {"dw", "sink"});
    // No sink runs here to report a result, so its verdict is stored before the node starts and is
    // there when the node asks for it.
    completion_set(*ctx.completion_registry, "sink", !c.downstream_fails);
    auto [tx, rx] = row_channel();
    // The optional allows the receiver to be destroyed before the run in one case and to live
    // through it in the other.
    std::optional<RowReceiver> receiver(std::move(rx));
    if (c.receiver_gone) receiver.reset();
    // Taken before the run, so events from earlier tests that also use the id dw are not read.
    const std::uint64_t cursor = test::bus_cursor();
    NodeOutcome outcome = run_dir_watcher(ctx, std::nullopt, std::move(tx));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->rows_out, c.receiver_gone ? 0u : 2u);
    EXPECT_FALSE(fs::exists(tmp.path / ".kestrel_dw_state.json"));
    const auto events = test::node_events_since(cursor, "dw");
    EXPECT_NE(std::find(events.begin(), events.end(), c.warning), events.end());
  }
}

// One-shot watching: starts the node, waits until it listens, runs `change`.
NodeRun watch_once(const fs::path& dir, Json props, const std::function<void()>& change) {
  props["directory"] = dir.string();
  props["mode"] = "watch";
  props["debounceMs"] = "100";
  props["watchTimeoutSec"] = "60";
  NodeContext ctx = test::node_context("dirwatch", "dw", std::move(props));
  auto running = std::async(std::launch::async, [ctx] { return run_node(ctx); });
  // The change must wait for the listening message. Made earlier, it could happen before the watch
  // exists and go unnoticed, and the node would sit until its timeout.
  const bool listening = test::eventually([&] {
    for (const std::string& m : test::log_messages(ctx.node.run_id)) {
      if (m.starts_with("DirWatcher watch: listening on ")) return true;
    }
    return false;
  });
  // A helper that returns a value can't use the ASSERT macros, so a failure is noted here and the
  // run goes on to its result.
  EXPECT_TRUE(listening);
  change();
  // Thirty seconds is less than the node's own cap of 60, so a node that ended only through its
  // timeout fails this check.
  EXPECT_EQ(running.wait_for(30s), std::future_status::ready);
  return running.get();
}

// The file kept.csv exists before the watch starts, so update, rename and delete have something to
// act on and its creation is not seen as a change. No event kinds are set, so all four must get
// through by default.
TEST(DirWatcherWatch, EachKindOfChangeGivesItsRow) {
  struct Case {
    const char* kind;
    std::function<void(const test::TempFolder&)> change;
    std::string file;
    std::string old_file;
    bool has_size;
  } cases[] = {
      {"new", [](const test::TempFolder& t) { t.write("fresh.csv", "new!"); }, "fresh.csv", "", true},
      {"update", [](const test::TempFolder& t) { std::ofstream(t.path / "kept.csv", std::ios::app) << "more"; },
       "kept.csv", "", true},
      {"rename", [](const test::TempFolder& t) { fs::rename(t.path / "kept.csv", t.path / "moved.csv"); },
       "moved.csv", "kept.csv", true},
      {"delete", [](const test::TempFolder& t) { fs::remove(t.path / "kept.csv"); }, "kept.csv", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    test::TempFolder tmp;
    tmp.write("kept.csv", "old");
    NodeRun run = watch_once(tmp.path, Json{{"pattern", "*.csv"}}, [&] { c.change(tmp); });
    ASSERT_TRUE(run.outcome) << run.outcome.error();
    // Creating a file and writing to it can raise several system events, but they must be merged
    // into a single row.
    ASSERT_EQ(run.rows.size(), 1u);
    const Row& row = run.rows[0];
    EXPECT_EQ(row.schema->columns.size(), 9u);
    EXPECT_EQ(text_of(row, "event"), c.kind);
    EXPECT_EQ(text_of(row, "path"), (tmp.path / c.file).string());
    EXPECT_EQ(text_of(row, "old_path"), c.old_file.empty() ? "" : (tmp.path / c.old_file).string());
    // A deleted file can no longer be measured, so its size is null; the other three kinds still
    // have a file to look at.
    EXPECT_EQ(std::holds_alternative<Null>(*row_get(row, "size")), !c.has_size);
    EXPECT_EQ(run.outcome->rows_out, 1u);
  }
}

// The cap is 600 seconds and the wait below only 30, so the node can pass only by reacting to the
// stop. A stop counts as a normal end, not as a failure.
TEST(DirWatcherWatch, AStopWhileWaitingEndsTheNodeWithNoRows) {
  test::TempFolder tmp;
  NodeContext ctx = test::node_context(
      "dirwatch", "dw", Json{{"directory", tmp.path.string()}, {"mode", "watch"}, {"watchTimeoutSec", "600"}});
  auto running = std::async(std::launch::async, [ctx] { return run_node(ctx); });
  // The second message is the one that says the node is listening, as the last check confirms, so
  // the stop arrives during the wait and not during start-up.
  ASSERT_TRUE(test::eventually([&] { return test::log_messages(ctx.node.run_id).size() >= 2; }));
  // The task works on a copy of the context, yet cancelling here reaches it, because copies of the
  // stop signal share one state.
  ctx.stop_signal.cancel();
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  NodeRun run = running.get();
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(run.outcome->rows_out, 0u);
  EXPECT_EQ(test::log_messages(ctx.node.run_id)[1],
            fmt::format("DirWatcher watch: listening on {} (OS events, cap 600s)", tmp.path.string()));
}

TEST(DirWatcherWatch, AFileThatVanishesDuringTheStabilityWaitGivesNoRow) {
  test::TempFolder tmp;
  const std::string stays = tmp.write("stays.csv", "s");
  const std::string goes = tmp.write("goes.csv", "g");
  // The file that will vanish comes first, so the test also shows that losing it does not keep the
  // item after it from being handled.
  std::vector<WatchItem> batch{WatchItem{FsEventKind::Created, {}, {}, {goes}, {}},
                               WatchItem{FsEventKind::Created, {}, {}, {stays}, {}}};
  WatchFilters filters;
  filters.kinds = parse_watch_events("all");
  filters.stability_ms = 3000;
  DedupStore store;
  store.mode = "none";
  auto [tx, rx] = row_channel();
  std::atomic<bool> started{false};
  // The task borrows the locals above by reference. The future is declared after them, so even on
  // an early return its destructor waits for the task before they are destroyed.
  auto running = std::async(std::launch::async, [&] {
    started = true;
    return run_dir_watcher_events(batch, filters, store, tx, {});
  });
  ASSERT_TRUE(test::eventually([&] { return started.load(); }));
  // The flag is set just before the call, so this pause gives the wait time to begin. The removal
  // then falls inside the interval, when the file has been accepted but is not yet known to be
  // stable.
  std::this_thread::sleep_for(300ms);  // well inside the first 3 s interval
  fs::remove(goes);
  const WatchBatchResult result = running.get();
  EXPECT_EQ(result.rows, 1u);
  // Neither file counts as forced: one settled by itself and the other was dropped.
  EXPECT_EQ(result.forced, 0u);
  const auto rows = test::drain_queued(rx);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text_of(rows[0], "path"), stays);
  EXPECT_EQ(text_of(rows[0], "event"), "new");
}

// The engine's dispatcher plus a "count" kind that drains its input.
NodeOutcome count_or_dispatch(NodeCall call) {
  // Kinds other than count go to the real dispatcher, so the watcher under test runs as it does in
  // the engine.
  if (call.node_type != "count") return node_dispatch(std::move(call));
  // A node with no input connected counts zero rows. Otherwise the loop ends when the channel
  // closes or the run is cancelled.
  auto input = take_main_input(call.inputs);
  std::uint64_t rows = 0;
  while (input && input->recv(call.ctx.cancel)) ++rows;
  return NodeStats{rows, 0, 0, 0, std::nullopt};
}

NodePlan plan_node(std::string id, std::string type, Json props) {
  NodePlan n;
  n.node_id = std::move(id);
  n.node_type = std::move(type);
  // Copied from the plan and not from the parameter, which has already been moved from.
  n.label = n.node_id;
  n.config = Json::object();
  n.spec = Json{{"props", std::move(props)}};
  return n;
}

// The lane stays alive between changes and starts a new session for each batch, so two files
// written apart must give two sessions and two completions of the watcher.
TEST(DirWatcherWatch, ContinuousListeningRunsTheLaneOncePerBatch) {
  test::TempFolder tmp;
  const std::string run_id = test::unique_run_id("dirwatch-continuous");
  LanePlan lane;
  lane.lane_id = "L";
  lane.label = "lane";
  lane.nodes = {plan_node("dw", "dir_watcher",
                          {{"mode", "watch"}, {"submode", "continuo"}, {"directory", tmp.path.string()},
                           {"pattern", "*.csv"}, {"debounceMs", "100"}, {"dedupMode", "path"}}),
                plan_node("cnt", "count", Json::object())};
  lane.edges = {EdgePlan{"e1", "dw", "output", "cnt", "input"}};
  LaneServices services;
  services.dispatch = count_or_dispatch;
  StopSignal stop;
  const std::uint64_t cursor = test::bus_cursor();
  auto running = std::async(std::launch::async, [&] { return run_lane(lane, run_id, stop, {}, {}, services); });
  // Reads again from the same cursor on each call, so the list only grows and its size can be
  // polled.
  auto completions = [&] {
    std::vector<std::string> out;
    for (const std::string& e : test::node_events_since(cursor, "dw")) {
      if (e.starts_with("completed|")) out.push_back(e);
    }
    return out;
  };
  auto sessions = [&] {
    std::size_t n = 0;
    for (const auto& rec : event_bus_read(cursor).events) {
      // The bus also carries events of other runs, so sessions are matched by run id.
      if (auto* s = std::get_if<LaneSessionStarted>(&rec.event); s && s->run_id == run_id) ++n;
    }
    return n;
  };
  // The trigger announces its node before it waits for changes.
  ASSERT_TRUE(test::eventually([&] { return !test::events_of<NodeStarted>(run_id).empty(); }));
  tmp.write("a.csv", "a");
  // The second file waits for the first completion. Written at once, both could fall within the
  // same 100 ms debounce and arrive as one batch.
  ASSERT_TRUE(test::eventually([&] { return completions().size() == 1; }));
  tmp.write("b.csv", "b");
  ASSERT_TRUE(test::eventually([&] { return completions().size() == 2; }));
  // Listening has no end of its own here, so the stop is what finishes the lane, and it must still
  // return success.
  stop.cancel();
  auto outcome = running.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(sessions(), 2u);
  EXPECT_EQ(completions(), (std::vector<std::string>{"completed|0|1|0", "completed|0|1|0"}));
}

// The input lies in a folder of its own, so the sink's list.csv is written outside the scanned
// folder and can't turn up among the rows.
TEST(DirWatcherPlan, AScanFeedsAFileSinkThroughTheDispatcher) {
  test::TempFolder tmp;
  fs::create_directory(tmp.path / "in");
  tmp.write("in/one.csv", "1");
  tmp.write("in/two.csv", "22");
  const std::string out = (tmp.path / "list.csv").string();
  LanePlan lane;
  lane.lane_id = "L";
  lane.label = "lane";
  lane.nodes = {plan_node("dw", "dir_watcher", {{"directory", (tmp.path / "in").string()}}),
                plan_node("sink", "sink_file", {{"format", "csv"}, {"path", out}})};
  lane.edges = {EdgePlan{"e1", "dw", "output", "sink", "input"}};
  testing::internal::CaptureStderr();
  const LaneOutcome outcome =
      execute_lane(test::unique_run_id("dirwatch-plan"), std::move(lane), {}, {}, StopSignal{}, node_dispatch);
  // The capture is closed before the assertions, since an early return in between would leave
  // standard error redirected for the tests that follow.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->at("dw").rows_out, 2u);
  const std::string written = slurp(out);
  // The sink writes the columns in the order of the row schema, so the header repeats the seven
  // scan columns.
  EXPECT_TRUE(written.starts_with("path,filename,extension,directory,size,created_at,modified_at")) << written;
  EXPECT_NE(written.find("one.csv"), std::string::npos);
  EXPECT_NE(written.find("two.csv"), std::string::npos);
}

}  // namespace
}  // namespace kx
