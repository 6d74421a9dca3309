// How the runner's stops end a service and a batch: a Webhook Receiver (no listen
// time) feeding a File Output in append mode or a DB Sink (SQLite), ended by a first
// Ctrl-C, SIGTERM or SIGHUP, writes every request it answered and exits 0; after a
// SIGKILL or a failing sink the next run writes them, once (a DB Sink on SQLite,
// PostgreSQL and MariaDB through the marks its chunks commit); a batch load into a DB
// Sink runs to its end under a first Ctrl-C.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime_test_util.hpp"
#include "service_plan_util.hpp"
#include "support/command_output.hpp"
#include "support/db/db_servers.hpp"
#include "support/free_port.hpp"

namespace kx {
namespace runner_service_stop_test {

namespace fs = std::filesystem;
using runtime_test::Child;
using runtime_test::one_lane;
using runtime_test::printed;
using runtime_test::ChildResult;
using runtime_test::read_file;
using runtime_test::write_file;
using RunnerServiceStop = runtime_test::RunnerHome;

Json node(const std::string& id, const std::string& type, Json props, Json extra = Json::object()) {
  return runtime_test::plan_node(id, type, std::move(props), std::move(extra));
}

Json db_sink(const fs::path& database) {
  return node("out", "sink_db",
              {{"table", "orders"},
               {"mode", "insert"},
               {"createIfNotExists", true},
               {"sinkColumns", Json::array({Json{{"dbColumn", "order_no"}, {"dbType", "VARCHAR(20)"}}})}},
              {{"resource", {{"dialect", "sqlite"}, {"database", database.string()}}}, {"resourceId", "db"}});
}

std::string sqlite_rows(const fs::path& database) {
  return test::command_output("sqlite3 '" + database.string() + "' 'SELECT order_no FROM orders ORDER BY order_no'");
}

// The order number each line of a JSON Lines file holds, in file order.
std::string order_lines(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    const std::size_t at = line.find("\"order_no\":\"");
    if (!out.empty()) out += ' ';
    out += at == std::string::npos ? "?" : line.substr(at + 12, 2);
    start = end + 1;
  }
  return out;
}


struct Ending {
  int signal;
  const char* message;
};

const Ending kEndings[] = {
    {SIGINT, "termination requested: listening nodes stop, work in flight completes (send it again to exit at once)\n"},
    {SIGTERM, "termination requested: listening nodes stop and what they took is written, reads still going are cut "
              "off and their outputs keep their last state (send it again to exit at once)\n"},
    {SIGHUP, "termination requested: listening nodes stop and what they took is written, reads still going are cut "
             "off and their outputs keep their last state (send it again to exit at once)\n"},
};

TEST_F(RunnerServiceStop, EveryAnsweredRequestIsWrittenWhateverStopEndsTheService) {
  for (const char* sink_kind : {"file", "db"}) {
    for (const Ending& ending : kEndings) {
      SCOPED_TRACE(std::string(sink_kind) + " " + strsignal(ending.signal));
      const fs::path folder = home.path / (std::string(sink_kind) + std::to_string(ending.signal));
      fs::create_directories(folder);
      const fs::path target = folder / "orders.jsonl";
      write_file(target, "{\"order_no\":\"A0\"}\n");
      const std::uint16_t port = test::unused_loopback_port();
      Json source = node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}, {"pollIntervalMs", 20}});
      Json sink = std::string(sink_kind) == "file"
                      ? node("out", "sink_file",
                             {{"path", target.string()}, {"format", "jsonl"}, {"mode", "append"}})
                      : db_sink(folder / "orders.db");
      write_artifact(one_lane("service", std::move(source), std::move(sink)));
      Child child({"a.kvart"}, env, home.path);
      ASSERT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); }));
      httplib::Client client("127.0.0.1", port);
      for (const char* order : {"A1", "A2", "A3"}) {
        auto answer = client.Post("/orders", std::string(R"({"order_no":")") + order + "\"}", "application/json");
        ASSERT_TRUE(answer && answer->status == 200) << order;
      }
      child.signal(ending.signal);
      const ChildResult result = child.wait();
      EXPECT_EQ(result.exit_code, 0) << result.err.substr(0, 3000);
      EXPECT_NE(result.err.find(ending.message), std::string::npos) << result.err.substr(0, 3000);
      EXPECT_TRUE(printed(result, "\"RunCompleted\""));
      if (std::string(sink_kind) == "file")
        EXPECT_EQ(order_lines(read_file(target)), "A0 A1 A2 A3");
      else
        EXPECT_EQ(sqlite_rows(folder / "orders.db"), "A1\nA2\nA3\n");
    }
  }
}

// One run of the service: waits until it listens, posts `orders`, then ends it with
// `ending`. `answered` lists the orders it answered with 200, in order: a run whose sink
// failed stops listening, and what it no longer answers is its sender's to send again.
struct Served {
  ChildResult result;
  std::vector<std::string> answered;
};

Served serve(const std::map<std::string, std::optional<std::string>>& env, const fs::path& home,
             std::uint16_t port, const std::vector<std::string>& orders, int ending) {
  Child child({"a.kvart"}, env, home);
  if (!child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); })) return {};
  httplib::Client client("127.0.0.1", port);
  Served served;
  for (const std::string& order : orders) {
    auto answer = client.Post("/orders", R"({"order_no":")" + order + "\"}", "application/json");
    if (answer && answer->status == 200) served.answered.push_back(order);
  }
  child.signal(ending);
  served.result = child.wait();
  return served;
}

std::string joined(const std::vector<std::string>& orders) {
  std::string out;
  for (const std::string& order : orders) out += (out.empty() ? "" : " ") + order;
  return out;
}

// The requests a run answered are in the intake journal until its sinks commit them:
// after a SIGKILL, or a sink that fails (SQLite refuses the first row, "XX", by a
// CHECK, and the run ends failed at once), the next run on that port and path, the
// plan mended, writes first those that no sink took, and a run after it not again.
TEST_F(RunnerServiceStop, AnsweredRequestsOfAKilledOrFailedRunAreWrittenOnceByTheNextRun) {
  for (const char* ending : {"kill", "failing sink"}) {
    SCOPED_TRACE(ending);
    const bool kill = std::string(ending) == "kill";
    const fs::path folder = home.path / (kill ? "killed" : "failed");
    fs::create_directories(folder);
    const fs::path target = folder / "orders.jsonl";
    write_file(target, "{\"order_no\":\"A0\"}\n");
    const fs::path refusing = folder / "refusing.db";
    (void)test::command_output("sqlite3 '" + refusing.string() +
                               "' \"CREATE TABLE orders (order_no VARCHAR(20) CHECK (order_no <> 'XX'))\"");
    const std::uint16_t port = test::unused_loopback_port();
    Json receiver = node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}, {"pollIntervalMs", 20}});
    auto plan_to = [&](const fs::path& path) {
      return one_lane("intake", receiver,
                      node("out", "sink_file",
                           {{"path", path.string()}, {"format", "jsonl"}, {"mode", "append"}, {"appendIntervalMs", 0}}));
    };
    write_artifact(kill ? plan_to(target) : one_lane("intake", receiver, db_sink(refusing)));
    const Served first =
        serve(env, home.path, port, {kill ? "A1" : "XX", "A2", "A3"}, kill ? SIGKILL : SIGTERM);
    EXPECT_EQ(first.result.exit_code, kill ? 128 + SIGKILL : 1) << first.result.err.substr(0, 3000);
    EXPECT_EQ(order_lines(read_file(target)), "A0");
    // The first request is answered before any sink sees it.
    ASSERT_FALSE(first.answered.empty());
    if (kill) {
      EXPECT_EQ(first.answered.size(), 3u);
    }
    // A refused chunk is written again one request at a time: the requests the database
    // takes on their own are kept there, the refused one is left for the next run.
    std::vector<std::string> replayed;
    const std::string in_db = sqlite_rows(refusing);
    for (const std::string& order : first.answered)
      if (in_db.find(order + "\n") == std::string::npos) replayed.push_back(order);
    EXPECT_EQ(in_db.find("XX"), std::string::npos);
    EXPECT_EQ(replayed.size() + std::count(in_db.begin(), in_db.end(), '\n'), first.answered.size()) << in_db;
    if (!kill) {
      ASSERT_FALSE(replayed.empty());
      EXPECT_EQ(replayed.front(), "XX");
    }

    write_artifact(plan_to(target));
    const Served second = serve(env, home.path, port, {"A4"}, SIGTERM);
    EXPECT_EQ(second.result.exit_code, 0) << second.result.err.substr(0, 3000);
    EXPECT_TRUE(printed(second.result, std::to_string(replayed.size()) +
                                       " request(s) answered by an earlier run come first"))
        << second.result.out.substr(0, 3000);
    const std::string expected = "A0 " + joined(replayed) + " A4";
    EXPECT_EQ(order_lines(read_file(target)), expected);

    const Served third = serve(env, home.path, port, {}, SIGTERM);
    EXPECT_EQ(third.result.exit_code, 0) << third.result.err.substr(0, 3000);
    EXPECT_EQ(order_lines(read_file(target)), expected) << "written once";
  }
}

Json edge(const std::string& from, const std::string& to) {
  return Json{{"edge_id", from + "-" + to}, {"source_node", from}, {"source_handle", "output"},
              {"target_node", to},          {"target_handle", "input"}};
}

Json lane_plan(const std::string& run_id, Json nodes, Json edges) {
  Json plan = one_lane(run_id, Json::object(), Json::object());
  plan["lanes"][0]["nodes"] = std::move(nodes);
  plan["lanes"][0]["edges"] = std::move(edges);
  return plan;
}

// Waits until `read` gives `want`, while the run goes on; gives up after a minute.
template <class Read>
bool shows(Read read, const std::string& want) {
  for (int turn = 0; turn < 3000; ++turn) {
    if (read() == want) return true;
    ::usleep(20'000);
  }
  return false;
}

void post_orders(std::uint16_t port, const std::vector<std::string>& orders) {
  httplib::Client client("127.0.0.1", port);
  for (const std::string& order : orders) {
    auto answer = client.Post("/orders", R"({"order_no":")" + order + "\"}", "application/json");
    EXPECT_TRUE(answer && answer->status == 200) << order;
  }
}

// Webhook Receiver -> Transform -> File Output (append): the rows reach the target while
// the service runs, and each addition releases the requests it wrote from the intake
// journal. A SIGKILL after some additions (and with a request answered just before
// it, added or not), then the same artifact again: every answered request is in the
// target exactly once.
TEST_F(RunnerServiceStop, AnAppendBehindAListenerAddsItsRowsAsTheServiceRunsAndAKillWritesNothingTwice) {
  const fs::path target = home.path / "orders.jsonl";
  write_file(target, "{\"order_no\":\"A0\"}\n");
  const std::uint16_t port = test::unused_loopback_port();
  const fs::path journal = home.path / "runs" / "intake" / ("webhook-" + std::to_string(port) + "_2forders.intake");
  write_artifact(lane_plan(
      "steps",
      Json::array({node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}, {"pollIntervalMs", 20}}),
                   node("t", "transform", Json::object()),
                   node("out", "sink_file", {{"path", target.string()}, {"format", "jsonl"}, {"mode", "append"}})}),
      Json::array({edge("in", "t"), edge("t", "out")})));
  const auto target_orders = [&] { return order_lines(read_file(target)); };
  const auto journal_text = [&] { return fs::exists(journal) ? read_file(journal) : std::string(); };
  {
    Child child({"a.kvart"}, env, home.path);
    ASSERT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); }));
    post_orders(port, {"A1", "A2", "A3"});
    EXPECT_TRUE(shows(target_orders, "A0 A1 A2 A3"));
    EXPECT_TRUE(shows(journal_text, "")) << "released once added";
    post_orders(port, {"A4", "A5"});
    EXPECT_TRUE(shows(target_orders, "A0 A1 A2 A3 A4 A5"));
    post_orders(port, {"A6"});
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait().exit_code, 128 + SIGKILL);
  }
  const Served second = serve(env, home.path, port, {"A7"}, SIGTERM);
  EXPECT_EQ(second.result.exit_code, 0) << second.result.err.substr(0, 3000);
  EXPECT_TRUE(printed(second.result, "File Output: adds its rows to the file every 1000 ms while the run goes on"));
  EXPECT_EQ(order_lines(read_file(target)), "A0 A1 A2 A3 A4 A5 A6 A7");
  EXPECT_EQ(journal_text(), "");
}

// An addition made whose release fails (the journal cannot be rewritten: a folder sits
// where its new copy goes) ends the run as a crash there would, with the addition's
// record left; the next run settles it from the target's bytes and does not write
// those requests again.
TEST_F(RunnerServiceStop, AnAdditionLeftUnreleasedIsSettledByTheNextRunAndNotWrittenTwice) {
  const fs::path target = home.path / "orders.jsonl";
  write_file(target, "{\"order_no\":\"A0\"}\n");
  const std::uint16_t port = test::unused_loopback_port();
  const fs::path journal = home.path / "runs" / "intake" / ("webhook-" + std::to_string(port) + "_2forders.intake");
  const fs::path blocker = journal.string() + ".new";
  fs::create_directories(blocker);
  write_artifact(one_lane("left", node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}, {"pollIntervalMs", 20}}),
                          node("out", "sink_file", {{"path", target.string()}, {"format", "jsonl"}, {"mode", "append"}})));
  {
    Child child({"a.kvart"}, env, home.path);
    ASSERT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); }));
    post_orders(port, {"A1", "A2", "A3"});
    // The addition is made and its record stays; the sink has failed, which ends the run.
    EXPECT_TRUE(shows([&] { return order_lines(read_file(target)); }, "A0 A1 A2 A3"));
    EXPECT_TRUE(shows([&] { return fs::exists(journal.string() + ".adding") ? "left" : ""; }, "left"));
    child.signal(SIGTERM);
    const ChildResult first = child.wait();
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_TRUE(printed(first, "intake journal \u2014 cannot open")) << first.out.substr(0, 3000);
  }
  EXPECT_EQ(order_lines(read_file(target)), "A0 A1 A2 A3");
  fs::remove(blocker);
  const Served second = serve(env, home.path, port, {"A4"}, SIGTERM);
  EXPECT_EQ(second.result.exit_code, 0) << second.result.err.substr(0, 3000);
  EXPECT_FALSE(printed(second.result, "answered by an earlier run come first")) << second.result.out.substr(0, 3000);
  EXPECT_EQ(order_lines(read_file(target)), "A0 A1 A2 A3 A4");
  EXPECT_FALSE(fs::exists(journal.string() + ".adding"));
}

// A sink that fails (SQLite refuses the row by a CHECK) ends the service by itself, at once: from
// the failure on, a request is refused with 503 and Retry-After (or finds the port
// closed), never answered 200 or 404; the run ends failed without a signal, so a
// supervisor starts it again and the journal gives the next run what was answered.
TEST_F(RunnerServiceStop, AFailedSinkEndsTheServiceAtOnceAndRequestsAreRefusedMeanwhile) {
  const fs::path refusing = home.path / "refusing.db";
  (void)test::command_output("sqlite3 '" + refusing.string() +
                             "' \"CREATE TABLE orders (order_no VARCHAR(20) CHECK (order_no <> 'XX'))\"");
  const std::uint16_t port = test::unused_loopback_port();
  write_artifact(one_lane("failing", node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}}),
                          db_sink(refusing)));
  Child child({"a.kvart"}, env, home.path);
  ASSERT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); }));
  httplib::Client client("127.0.0.1", port);
  auto first = client.Post("/orders", R"({"order_no":"XX"})", "application/json");
  ASSERT_TRUE(first && first->status == 200);
  ASSERT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "\"NodeFailed\""); }));
  // One deadline only: the run must end by itself long before it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 50 && std::chrono::steady_clock::now() < give_up; ++i) {
    auto answer = client.Post("/orders", R"({"order_no":"B)" + std::to_string(i) + "\"}", "application/json");
    if (!answer) break;  // the listener has closed
    EXPECT_EQ(answer->status, 503) << i;
    EXPECT_EQ(answer->get_header_value("Retry-After"), "5") << i;
  }
  // Killed only when it has not ended by itself by then.
  std::mutex mutex;
  std::condition_variable ended;
  bool waited = false;
  bool killed = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (ended.wait_until(lock, give_up, [&] { return waited; })) return;
    killed = true;
    child.signal(SIGKILL);
  });
  const ChildResult result = child.wait();
  {
    std::lock_guard lock(mutex);
    waited = true;
  }
  ended.notify_all();
  watchdog.join();
  EXPECT_FALSE(killed) << "the run did not end by itself";
  EXPECT_TRUE(printed(result, "\"RunFailed\"")) << result.out.substr(0, 3000);
  EXPECT_EQ(result.exit_code, 1) << result.err.substr(0, 3000);
}

// Outside a chain of one-to-one nodes from the listener (here a Transform feeding two
// File Outputs), an append adds its rows at the run's clean end only, and the journal
// goes then: nothing is added while the journal could only be released at the end.
TEST_F(RunnerServiceStop, AnAppendOutsideAChainFromTheListenerAddsItsRowsAtTheEnd) {
  const fs::path one = home.path / "one.jsonl";
  const fs::path two = home.path / "two.jsonl";
  const std::uint16_t port = test::unused_loopback_port();
  auto appended = [](const std::string& id, const fs::path& path) {
    return node(id, "sink_file", {{"path", path.string()}, {"format", "jsonl"}, {"mode", "append"}});
  };
  write_artifact(lane_plan(
      "two",
      Json::array({node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}, {"pollIntervalMs", 20}}),
                   node("t", "transform", Json::object()), appended("out", one), appended("out2", two)}),
      Json::array({edge("in", "t"), edge("t", "out"), edge("t", "out2")})));
  Child child({"a.kvart"}, env, home.path);
  ASSERT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); }));
  post_orders(port, {"A1", "A2"});
  // Both rows have reached the sinks' temporary files, while the targets stay absent.
  ASSERT_TRUE(child.read_until([](const ChildResult& r) {
    const std::size_t first = r.out.find("event ");
    return first != std::string::npos && r.out.find("event ", first + 1) != std::string::npos;
  }));
  EXPECT_FALSE(fs::exists(one));
  EXPECT_FALSE(fs::exists(two));
  child.signal(SIGTERM);
  const ChildResult result = child.wait();
  EXPECT_EQ(result.exit_code, 0) << result.err.substr(0, 3000);
  EXPECT_FALSE(printed(result, "adds its rows to the file every")) << result.out.substr(0, 3000);
  EXPECT_EQ(order_lines(read_file(one)), "A1 A2");
  EXPECT_EQ(order_lines(read_file(two)), "A1 A2");
}

// SIGTERM in a lane that listens and reads a finite input at once: the listener's rows
// are written, the read still going is cut off and the file behind it keeps its last
// state; the run fails, as something was cut off.
TEST_F(RunnerServiceStop, SigtermWritesWhatTheListenerTookAndCutsTheReadOff) {
  const fs::path fifo = home.path / "in.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path orders = home.path / "orders.jsonl";
  const fs::path copy = home.path / "copy.csv";
  write_file(orders, "{\"order_no\":\"A0\"}\n");
  write_file(copy, "previous good output\n");
  const std::uint16_t port = test::unused_loopback_port();
  Json plan = one_lane("mixed", node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}, {"pollIntervalMs", 20}}),
                       node("out", "sink_file", {{"path", orders.string()}, {"format", "jsonl"}, {"mode", "append"}}));
  Json& lane = plan["lanes"][0];
  lane["nodes"].push_back(node("read", "source_file", {{"path", fifo.string()}, {"format", "csv"}}));
  lane["nodes"].push_back(node("copy", "sink_file", {{"path", copy.string()}, {"format", "csv"}}));
  lane["edges"].push_back(Json{{"edge_id", "e2"}, {"source_node", "read"}, {"source_handle", "output"},
                               {"target_node", "copy"}, {"target_handle", "input"}});
  write_artifact(plan);
  Child child({"a.kvart"}, env, home.path);
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string rows = "id\n1\n2\n";
  ASSERT_EQ(::write(writer, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
  ASSERT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); }));
  httplib::Client client("127.0.0.1", port);
  for (const char* order : {"A1", "A2"}) {
    auto answer = client.Post("/orders", std::string(R"({"order_no":")") + order + "\"}", "application/json");
    ASSERT_TRUE(answer && answer->status == 200) << order;
  }
  child.signal(SIGTERM);
  // A read blocked on a pipe sees the stop only when its next bytes (or end) come.
  ASSERT_TRUE(child.read_until(
      [](const ChildResult& r) { return r.err.find("termination requested") != std::string::npos; }));
  ::close(writer);
  const ChildResult result = child.wait();
  EXPECT_EQ(result.exit_code, 1) << result.err.substr(0, 3000);
  EXPECT_TRUE(printed(result, "Lane interrupted: the run was stopped")) << result.out.substr(0, 3000);
  EXPECT_EQ(order_lines(read_file(orders)), "A0 A1 A2");
  EXPECT_EQ(read_file(copy), "previous good output\n");
  for (const auto& entry : fs::directory_iterator(home.path))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

// A first Ctrl-C while a batch load writes: the read goes on to its end and every row
// is written (the write is not stopped half-way).
TEST_F(RunnerServiceStop, AFirstInterruptLetsABatchLoadIntoADbSinkEnd) {
  const fs::path fifo = home.path / "in.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Json source = node("in", "source_file", {{"path", fifo.string()}, {"format", "csv"}});
  write_artifact(one_lane("batch", std::move(source), db_sink(home.path / "orders.db")));
  Child child({"a.kvart"}, env, home.path);
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string first = "order_no\nB1\nB2\n";
  ASSERT_EQ(::write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  ASSERT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "\"NodeStarted\"") && printed(r, "\"out\""); }));
  child.signal(SIGINT);
  ASSERT_TRUE(child.read_until(
      [](const ChildResult& r) { return r.err.find("termination requested") != std::string::npos; }));
  const std::string rest = "B3\nB4\n";
  ASSERT_EQ(::write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(writer);
  const ChildResult result = child.wait();
  EXPECT_EQ(result.exit_code, 0) << result.err.substr(0, 3000);
  EXPECT_EQ(result.out.find("the write was stopped"), std::string::npos);
  EXPECT_EQ(sqlite_rows(home.path / "orders.db"), "B1\nB2\nB3\nB4\n");
}

// The databases a DB Sink behind a listener is tried on; one whose server is not running
// is passed over (under CI it fails).
std::vector<testing_db::TestDb> listener_databases() {
  std::vector<testing_db::TestDb> found;
  for (const char* dialect : {"sqlite", "postgresql", "mysql"}) {
    std::string why;
    auto db = testing_db::TestDb::open(dialect, &why);
    if (db) found.push_back(std::move(*db));
    else if (testing_db::in_ci() || !why.empty()) ADD_FAILURE() << dialect << ": " << why;
  }
  return found;
}

// Webhook Receiver -> Transform -> DB Sink into `table` of `db` in `mode`, a chunk
// committed `flush_ms` after its first row.
Json listener_to_db(std::uint16_t port, testing_db::TestDb& db, const std::string& table, int flush_ms,
                    const std::string& mode = "insert") {
  return lane_plan(
      "todb",
      Json::array({node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}, {"pollIntervalMs", 20}}),
                   node("t", "transform", Json::object()),
                   node("out", "sink_db",
                        {{"table", table},
                         {"mode", mode},
                         {"createIfNotExists", true},
                         {"flushIntervalMs", flush_ms},
                         {"sinkColumns", Json::array({Json{{"dbColumn", "order_no"}, {"dbType", "VARCHAR(20)"}}})}},
                        {{"resource", db.resource()}, {"resourceId", "db"}})}),
      Json::array({edge("in", "t"), edge("t", "out")}));
}

// The order numbers in the table, sorted, one per row written.
std::string table_orders(testing_db::TestDb& db, const std::string& table) {
  return joined(db.rows("SELECT order_no FROM " + table + " ORDER BY order_no"));
}

// Webhook Receiver -> Transform -> DB Sink: the chunks are committed while the service
// runs, each releasing the requests it wrote. A SIGKILL once a chunk is in the table
// (with a request answered just before it, committed or not), then the same artifact
// again, twice: every answered request is in the table exactly once.
TEST_F(RunnerServiceStop, ADbSinkBehindAListenerWritesEachRequestOnceAcrossAKill) {
  for (testing_db::TestDb& db : listener_databases()) {
    SCOPED_TRACE(db.dialect());
    const std::uint16_t port = test::unused_loopback_port();
    const std::string table = "kx_intake_kill_" + std::to_string(port);
    db.exec("DROP TABLE IF EXISTS " + table);
    db.exec("CREATE TABLE " + table + " (order_no VARCHAR(20))");
    write_artifact(listener_to_db(port, db, table, 100));
    const auto orders = [&] { return table_orders(db, table); };
    {
      Child child({"a.kvart"}, env, home.path);
      ASSERT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); }));
      post_orders(port, {"A1", "A2", "A3"});
      EXPECT_TRUE(shows(orders, "A1 A2 A3"));
      post_orders(port, {"A4"});
      child.signal(SIGKILL);
      EXPECT_EQ(child.wait().exit_code, 128 + SIGKILL);
    }
    const Served second = serve(env, home.path, port, {"A5"}, SIGTERM);
    EXPECT_EQ(second.result.exit_code, 0) << second.result.err.substr(0, 3000);
    EXPECT_EQ(orders(), "A1 A2 A3 A4 A5");
    const Served third = serve(env, home.path, port, {}, SIGTERM);
    EXPECT_EQ(third.result.exit_code, 0) << third.result.err.substr(0, 3000);
    EXPECT_EQ(orders(), "A1 A2 A3 A4 A5") << "written once";
  }
}

// A chunk committed whose requests cannot leave the journal (a folder sits where its
// new copy goes) ends the run as a kill right after the commit would; the next run
// finds the chunk's marks in the database and does not write those requests again. In
// "truncate_insert" the next run empties the table and its marks first, and writes
// every request the journal holds.
TEST_F(RunnerServiceStop, ADbChunkCommittedButNotReleasedIsNotWrittenAgainByTheNextRun) {
  for (testing_db::TestDb& db : listener_databases()) {
    for (const char* mode : {"insert", "truncate_insert"}) {
      SCOPED_TRACE(db.dialect() + " " + mode);
      const bool truncates = std::string(mode) == "truncate_insert";
      const std::uint16_t port = test::unused_loopback_port();
      const std::string table = "kx_intake_left_" + std::to_string(port);
      db.exec("DROP TABLE IF EXISTS " + table);
      db.exec("CREATE TABLE " + table + " (order_no VARCHAR(20))");
      const fs::path journal =
          home.path / "runs" / "intake" / ("webhook-" + std::to_string(port) + "_2forders.intake");
      const fs::path blocker = journal.string() + ".new";
      fs::create_directories(blocker);
      write_artifact(listener_to_db(port, db, table, 100, mode));
      {
        Child child({"a.kvart"}, env, home.path);
        ASSERT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); }));
        post_orders(port, {"A1", "A2", "A3"});
        // The first chunk is committed; its release fails right after, whether or not the
        // stop comes first.
        EXPECT_TRUE(shows([&] { return table_orders(db, table).starts_with("A1") ? "committed" : ""; }, "committed"));
        child.signal(SIGTERM);
        const ChildResult first = child.wait();
        EXPECT_EQ(first.exit_code, 1);
        EXPECT_TRUE(printed(first, "intake journal \u2014 cannot open")) << first.out.substr(0, 3000);
      }
      fs::remove(blocker);
      const Served second = serve(env, home.path, port, {"A4"}, SIGTERM);
      EXPECT_EQ(second.result.exit_code, 0) << second.result.err.substr(0, 3000);
      EXPECT_EQ(printed(second.result, "of requests an earlier run committed were not written again"), !truncates)
          << second.result.out.substr(0, 3000);
      EXPECT_EQ(table_orders(db, table), "A1 A2 A3 A4");
    }
  }
}

// Once a run released every request, the next ones get new journal ids: a request of a
// later killed run, not yet committed, is not taken for one the marks hold.
TEST_F(RunnerServiceStop, RequestsAfterAFullReleaseAreNotTakenForCommittedOnes) {
  KX_DB_OR_SKIP(db, "sqlite");
  const std::uint16_t port = test::unused_loopback_port();
  const std::string table = "kx_intake_ids_" + std::to_string(port);
  db.exec("DROP TABLE IF EXISTS " + table);
  db.exec("CREATE TABLE " + table + " (order_no VARCHAR(20))");
  // No chunk is committed before the run's end.
  write_artifact(listener_to_db(port, db, table, 600000));
  const Served first = serve(env, home.path, port, {"A1", "A2"}, SIGTERM);
  EXPECT_EQ(first.result.exit_code, 0) << first.result.err.substr(0, 3000);
  ASSERT_EQ(table_orders(db, table), "A1 A2");
  {
    Child child({"a.kvart"}, env, home.path);
    ASSERT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); }));
    post_orders(port, {"A3"});
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait().exit_code, 128 + SIGKILL);
  }
  const Served third = serve(env, home.path, port, {}, SIGTERM);
  EXPECT_EQ(third.result.exit_code, 0) << third.result.err.substr(0, 3000);
  EXPECT_EQ(table_orders(db, table), "A1 A2 A3");
}

// A DB Sink with a custom statement behind a listener keeps no marks: its node log says
// the requests go from the journal only at the run's clean end, which writes them.
TEST_F(RunnerServiceStop, ACustomStatementBehindAListenerSaysItsRequestsGoAtTheEnd) {
  KX_DB_OR_SKIP(db, "sqlite");
  const std::uint16_t port = test::unused_loopback_port();
  const std::string table = "kx_intake_custom_" + std::to_string(port);
  db.exec("CREATE TABLE " + table + " (order_no VARCHAR(20))");
  Json plan = listener_to_db(port, db, table, 100);
  Json& props = plan["lanes"][0]["nodes"][2]["spec"]["props"];
  props["customQueryMode"] = "custom_sql";
  props["customSql"] = "INSERT INTO " + table + " (order_no) VALUES ({order_no})";
  write_artifact(plan);
  const Served served = serve(env, home.path, port, {"A1", "A2"}, SIGTERM);
  EXPECT_EQ(served.result.exit_code, 0) << served.result.err.substr(0, 3000);
  EXPECT_TRUE(printed(served.result, "the requests are released once the run ends well"))
      << served.result.out.substr(0, 3000);
  EXPECT_EQ(table_orders(db, table), "A1 A2");
  EXPECT_FALSE(fs::exists(home.path / "runs" / "intake" / ("webhook-" + std::to_string(port) + "_2forders.intake")));
}

}  // namespace runner_service_stop_test
}  // namespace kx
