// The runner's intake journal across restarts: a sender's retry with the same delivery
// id after the service was stopped or killed is written once; a request the sink
// refuses run after run goes to the dead-letter file while the others are written.
#include <signal.h>

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "engine/exec/intake_journal.hpp"
#include "runtime_test_util.hpp"
#include "service_plan_util.hpp"
#include "support/command_output.hpp"
#include "support/free_port.hpp"

namespace kx {
namespace runner_intake_test {

namespace fs = std::filesystem;
using runtime_test::Child;
using runtime_test::ChildResult;
using runtime_test::printed;
using runtime_test::read_file;
using runtime_test::write_file;
using RunnerIntake = runtime_test::RunnerHome;

struct Delivery {
  std::string order;
  std::string id;  // X-Webhook-Delivery
};

// The order numbers of a JSON Lines file, in file order.
std::string orders_in(const fs::path& file) {
  std::string out;
  for (const Json& line : runtime_test::json_lines(read_file(file)))
    out += (out.empty() ? "" : " ") + line.value("order_no", std::string("?"));
  return out;
}

Json receiver_to_file(std::uint16_t port, const fs::path& target) {
  return runtime_test::one_lane(
      "intake", runtime_test::plan_node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}, {"pollIntervalMs", 20}}),
      runtime_test::plan_node("out", "sink_file", {{"path", target.string()}, {"format", "jsonl"}, {"mode", "append"}}));
}

// One run: waits until it listens, posts `deliveries` (each must be answered 200),
// then ends it with `ending`.
ChildResult serve(RunnerIntake& t, std::uint16_t port, const std::vector<Delivery>& deliveries, int ending) {
  Child child({"a.kvart"}, t.env, t.home.path);
  EXPECT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); }));
  httplib::Client client("127.0.0.1", port);
  for (const Delivery& d : deliveries) {
    auto answer = client.Post("/orders", httplib::Headers{{"X-Webhook-Delivery", d.id}},
                              R"({"order_no":")" + d.order + "\"}", "application/json");
    EXPECT_TRUE(answer && answer->status == 200) << d.order;
  }
  child.signal(ending);
  return child.wait();
}

// A sender whose answer was cut off sends again with the same delivery id: after a
// stop that wrote the request, and after a kill that left it in the journal, the next
// run takes the retry as a duplicate.
TEST_F(RunnerIntake, ARetryWithTheSameDeliveryIdAfterARestartIsWrittenOnce) {
  for (int ending : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(ending));
    const fs::path target = home.path / ("orders-" + std::to_string(ending) + ".jsonl");
    write_file(target, "");
    const std::uint16_t port = test::unused_loopback_port();
    write_artifact(receiver_to_file(port, target));
    const ChildResult first = serve(*this, port, {{"A1", "d-1"}, {"A2", "d-2"}}, ending);
    EXPECT_EQ(first.exit_code, ending == SIGKILL ? 128 + SIGKILL : 0) << first.err.substr(0, 3000);
    const ChildResult second = serve(*this, port, {{"A1", "d-1"}, {"A3", "d-3"}, {"A3", "d-3"}}, SIGTERM);
    EXPECT_EQ(second.exit_code, 0) << second.err.substr(0, 3000);
    EXPECT_EQ(orders_in(target), "A1 A2 A3");
  }
}

// One run of a service whose sink may fail: posts `deliveries` (answered or not), then
// stops it with SIGTERM once it printed NodeFailed or `done` holds (checked every 20 ms
// on another thread, for at most 20 s).
template <class Done>
ChildResult serve_until(RunnerIntake& t, std::uint16_t port, const std::vector<Delivery>& deliveries, Done done) {
  Child child({"a.kvart"}, t.env, t.home.path);
  EXPECT_TRUE(child.read_until([](const ChildResult& r) {
    return printed(r, "Webhook Receiver: listening on") || printed(r, "\"NodeFailed\"");
  }));
  httplib::Client client("127.0.0.1", port);
  for (const Delivery& d : deliveries)
    client.Post("/orders", httplib::Headers{{"X-Webhook-Delivery", d.id}}, R"({"order_no":")" + d.order + "\"}",
                "application/json");
  std::atomic<bool> over = false;
  std::thread watch([&] {
    for (int turn = 0; turn < 1000 && !over; ++turn) {
      if (done()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!over) child.signal(SIGTERM);
  });
  child.read_until([](const ChildResult& r) { return printed(r, "\"NodeFailed\""); });
  over = true;
  watch.join();
  child.signal(SIGTERM);
  return child.wait();
}

std::string sqlite_orders(const fs::path& database) {
  return test::command_output("sqlite3 '" + database.string() + "' 'SELECT order_no FROM orders ORDER BY order_no'");
}

// Webhook Receiver -> DB Sink (SQLite) under a supervisor that starts it again after
// every end: a request whose row breaks a CHECK fails the run it is in, and the next
// runs replay it first. The requests beside it are written, and after at most 3
// failed runs it is in the dead-letter file with its error, the run warns naming it,
// and the service goes on.
TEST_F(RunnerIntake, ARequestTheSinkRefusesInThreeRunsGoesToTheDeadLetterFile) {
  const fs::path database = home.path / "orders.db";
  test::command_output("sqlite3 '" + database.string() +
                       "' 'CREATE TABLE orders (order_no VARCHAR(20) CHECK (length(order_no) <= 4))'");
  const std::uint16_t port = test::unused_loopback_port();
  write_artifact(runtime_test::one_lane(
      "poison",
      runtime_test::plan_node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}, {"pollIntervalMs", 20}}),
      runtime_test::plan_node(
          "out", "sink_db",
          {{"table", "orders"},
           {"mode", "insert"},
           {"flushIntervalMs", 100},
           {"sinkColumns", Json::array({Json{{"dbColumn", "order_no"}, {"dbType", "VARCHAR(20)"}}})}},
          {{"resource", {{"dialect", "sqlite"}, {"database", database.string()}}}, {"resourceId", "db"}})));
  const fs::path dead = home.path / "runs" / "intake" / ("webhook-" + std::to_string(port) + "_2forders.intake.dead");
  std::vector<Delivery> sent = {{"POISONED", "d-p"}, {"G1", "d-1"}};
  std::string want;
  int failed_runs = 0;
  ChildResult last;
  for (int run = 1; run <= 6 && !fs::exists(dead); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string good = "G" + std::to_string(run);
    if (run > 1) sent = {{good, "d-" + std::to_string(run)}};
    want += (want.empty() ? "" : "\n") + good;
    last = serve_until(*this, port, sent, [&] { return sqlite_orders(database).find(good + "\n") != std::string::npos; });
    if (last.exit_code != 0) ++failed_runs;
  }
  EXPECT_EQ(sqlite_orders(database), want + "\n") << "each good request written once";
  EXPECT_LE(failed_runs, 3);
  ASSERT_TRUE(fs::exists(dead)) << last.out.substr(0, 4000);
  EXPECT_TRUE(printed(last, "Webhook Receiver: request d-p failed in 3 runs")) << last.out.substr(0, 4000);
  EXPECT_TRUE(printed(last, dead.string())) << last.out.substr(0, 4000);
  const std::vector<Json> letters = runtime_test::json_lines(read_file(dead));
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_NE(letters[0].at("payload").get<std::string>().find("POISONED"), std::string::npos);
  EXPECT_NE(letters[0].at("error").get<std::string>().find("CHECK"), std::string::npos) << letters[0].dump();
  EXPECT_EQ(letters[0].at("failed_runs"), 3);
  // The service goes on: the run that set it aside writes what comes.
  const ChildResult after =
      serve_until(*this, port, {{"G9", "d-9"}}, [&] { return sqlite_orders(database).find("G9\n") != std::string::npos; });
  EXPECT_EQ(after.exit_code, 0) << after.err.substr(0, 3000);
  EXPECT_EQ(sqlite_orders(database), want + "\nG9\n");
}

// `intake` lists the journals with what they hold; `intake requeue KEY` puts the dead
// letters back for the next run, and refuses while a running process holds the journal.
TEST_F(RunnerIntake, IntakeListsJournalsAndRequeuePutsDeadLettersBack) {
  const fs::path dir = home.path / "runs" / "intake";
  {
    auto journal = IntakeJournal::open(dir, "webhook-9110/orders");
    ASSERT_TRUE(journal.has_value()) << journal.error();
    for (const char* p : {"A1", "A2"}) ASSERT_TRUE(journal->append(p).has_value());
    const std::uint64_t ids[] = {2};
    ASSERT_TRUE(journal->note_failed(ids, "CHECK constraint failed").has_value());
  }
  {
    // The next run sets A2 aside.
    auto journal = IntakeJournal::open(dir, "webhook-9110/orders");
    ASSERT_TRUE(journal.has_value()) << journal.error();
    auto moved = journal->set_aside(1);
    ASSERT_TRUE(moved.has_value() && moved->size() == 1u);
  }
  const fs::path dead = dir / "webhook-9110_2forders.intake.dead";
  {
    Child list({"intake"}, env, home.path);
    const ChildResult listed = list.wait();
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("webhook-9110/orders  1 to replay, 1 dead letter(s)\n  dead letters: " + dead.string()),
              std::string::npos)
        << listed.out;
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool held;  // this process holds the journal meanwhile
    int exit_code;
    const char* printed;  // on standard output, or error
  };
  const Case cases[] = {
      {"unknown key", {"intake", "requeue", "webhook-9110/other"}, false, 1, "no dead letters for 'webhook-9110/other'"},
      {"journal in use", {"intake", "requeue", "webhook-9110/orders"}, true, 1, "is in use by another process"},
      {"no key", {"intake", "requeue"}, false, 2, "usage:"},
      {"requeued", {"intake", "requeue", "webhook-9110/orders"}, false, 0,
       "1 dead letter(s) of webhook-9110/orders put back: the next run on that source writes them first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<IntakeJournal> holder;
    if (c.held) holder = IntakeJournal::open(dir, "webhook-9110/orders").value();
    Child child(c.args, env, home.path);
    const ChildResult result = child.wait();
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_NE((result.out + result.err).find(c.printed), std::string::npos) << result.out << result.err;
    EXPECT_EQ(fs::exists(dead), c.exit_code != 0);
  }
  auto journal = IntakeJournal::open(dir, "webhook-9110/orders");
  ASSERT_TRUE(journal.has_value()) << journal.error();
  std::vector<std::string> pending;
  for (const IntakeEntry& e : journal->pending()) pending.push_back(e.payload);
  EXPECT_EQ(pending, (std::vector<std::string>{"A1", "A2"}));
}

}  // namespace runner_intake_test
}  // namespace kx
