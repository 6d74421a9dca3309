// How the runner's stops end a service and a batch: a Webhook Receiver (no listen
// time) feeding a File Output in append mode or a DB Sink (SQLite), ended by a first
// Ctrl-C, SIGTERM or SIGHUP, writes every request it answered and exits 0; after a
// SIGKILL or a failing sink the next run writes them, once; a batch load into a DB
// Sink runs to its end under a first Ctrl-C.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime_test_util.hpp"
#include "service_plan_util.hpp"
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
  const std::string command = "sqlite3 '" + database.string() + "' 'SELECT order_no FROM orders ORDER BY order_no'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ::pclose(pipe);
  }
  return out;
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
// after a SIGKILL, or a sink that fails (its path is a folder), the next run on that
// port and path, the plan mended, writes them first, and a run after it not again.
TEST_F(RunnerServiceStop, AnsweredRequestsOfAKilledOrFailedRunAreWrittenOnceByTheNextRun) {
  for (const char* ending : {"kill", "failing sink"}) {
    SCOPED_TRACE(ending);
    const bool kill = std::string(ending) == "kill";
    const fs::path folder = home.path / (kill ? "killed" : "failed");
    fs::create_directories(folder / "a folder");
    const fs::path target = folder / "orders.jsonl";
    write_file(target, "{\"order_no\":\"A0\"}\n");
    const std::uint16_t port = test::unused_loopback_port();
    auto plan_to = [&](const fs::path& path) {
      return one_lane("intake", node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}, {"pollIntervalMs", 20}}),
                      node("out", "sink_file", {{"path", path.string()}, {"format", "jsonl"}, {"mode", "append"}}));
    };
    write_artifact(plan_to(kill ? target : folder / "a folder"));
    const Served first = serve(env, home.path, port, {"A1", "A2", "A3"}, kill ? SIGKILL : SIGTERM);
    EXPECT_EQ(first.result.exit_code, kill ? 128 + SIGKILL : 1) << first.result.err.substr(0, 3000);
    EXPECT_EQ(order_lines(read_file(target)), "A0");
    // The receiver listens when A1 comes and ends only after a row it could not send on.
    ASSERT_FALSE(first.answered.empty());
    if (kill) EXPECT_EQ(first.answered.size(), 3u);

    write_artifact(plan_to(target));
    const Served second = serve(env, home.path, port, {"A4"}, SIGTERM);
    EXPECT_EQ(second.result.exit_code, 0) << second.result.err.substr(0, 3000);
    EXPECT_TRUE(printed(second.result, std::to_string(first.answered.size()) +
                                       " request(s) answered by an earlier run come first"))
        << second.result.out.substr(0, 3000);
    const std::string expected = "A0 " + joined(first.answered) + " A4";
    EXPECT_EQ(order_lines(read_file(target)), expected);

    const Served third = serve(env, home.path, port, {}, SIGTERM);
    EXPECT_EQ(third.result.exit_code, 0) << third.result.err.substr(0, 3000);
    EXPECT_EQ(order_lines(read_file(target)), expected) << "written once";
  }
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

}  // namespace runner_service_stop_test
}  // namespace kx
