// The runner as an operator runs a service: a restart-always supervisor starts the
// sealed artifact again whenever it ends, and ends it at random moments with SIGTERM,
// SIGKILL or SIGINT, while senders post their requests and send each one again, with
// the same X-Webhook-Delivery id, until it is answered 2xx (a 503, a cut connection, a
// closed port). Every id answered 2xx is written exactly once, to an append file behind
// a Transform and to SQLite.
#include <signal.h>

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime_test_util.hpp"
#include "service_plan_util.hpp"
#include "support/command_output.hpp"
#include "support/free_port.hpp"

namespace kx {
namespace runner_supervisor_test {

namespace fs = std::filesystem;
using runtime_test::Child;
using runtime_test::ChildResult;
using runtime_test::printed;
using runtime_test::read_file;
using RunnerSupervisor = runtime_test::RunnerHome;
using namespace std::chrono_literals;

Json plan_node(const std::string& id, const std::string& type, Json props, Json extra = Json::object()) {
  return runtime_test::plan_node(id, type, std::move(props), std::move(extra));
}

// The id joins both ends, so the edge from "in" to "t" is "in-t"; each pair of nodes can have one
// edge before ids repeat.
Json edge(const std::string& from, const std::string& to) {
  return Json{{"edge_id", from + "-" + to}, {"source_node", from}, {"source_handle", "output"},
              {"target_node", to},          {"target_handle", "input"}};
}

// Takes the one-lane plan as a frame and replaces its nodes and edges. With "file" the lane is in,
// t, out and appends JSON lines to `target`; with any other kind the receiver feeds the SQLite
// table directly.
Json service_plan(std::uint16_t port, const std::string& sink_kind, const fs::path& target) {
  Json receiver = plan_node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}});
  Json plan = runtime_test::one_lane("supervised", Json::object(), Json::object());
  Json& lane = plan["lanes"][0];
  if (sink_kind == "file") {
    lane["nodes"] = Json::array(
        {receiver, plan_node("t", "transform", Json::object()),
         plan_node("out", "sink_file", {{"path", target.string()}, {"format", "jsonl"}, {"mode", "append"}})});
    lane["edges"] = Json::array({edge("in", "t"), edge("t", "out")});
  } else {
    lane["nodes"] = Json::array(
        {receiver,
         plan_node("out", "sink_db",
                   {{"table", "orders"},
                    {"mode", "insert"},
                    {"createIfNotExists", true},
                    {"sinkColumns", Json::array({Json{{"dbColumn", "order_no"}, {"dbType", "VARCHAR(40)"}}})}},
                   {{"resource", {{"dialect", "sqlite"}, {"database", target.string()}}}, {"resourceId", "db"}})});
    lane["edges"] = Json::array({edge("in", "out")});
  }
  return plan;
}

// Each id written, with how often.
std::map<std::string, int> written(const std::string& sink_kind, const fs::path& target) {
  std::map<std::string, int> count;
  if (sink_kind == "file") {
    // A target that was never created counts as nothing written, so the caller reports its ids as
    // missing.
    if (!fs::exists(target)) return count;
    // A line without order_no is counted under "?", which the caller's check of every count then
    // sees too.
    for (const Json& line : runtime_test::json_lines(read_file(target))) ++count[line.value("order_no", std::string("?"))];
  } else {
    // The error output is dropped: if the query fails, for instance because the table does not
    // exist, no rows come back and the ids show up as missing.
    const std::string rows =
        test::command_output("sqlite3 '" + target.string() + "' 'SELECT order_no FROM orders' 2>/dev/null");
    std::size_t start = 0;
    while (start < rows.size()) {
      // The last row may lack a newline; find then gives npos and min cuts it to the size. For
      // "a\nb" the first pass takes 0 to 1, the second 2 to 3, and start = 4 ends the loop.
      const std::size_t end = std::min(rows.find('\n', start), rows.size());
      if (end > start) ++count[rows.substr(start, end - start)];
      start = end + 1;
    }
  }
  return count;
}

// Ends `child` with `signal` after `delay`, unless it has ended by then.
ChildResult end_after(Child& child, std::chrono::milliseconds delay, int signal) {
  std::mutex mutex;
  std::condition_variable ended;
  bool waited = false;
  // The timer runs beside the blocking wait() below. wait_for returns false only when the delay
  // has passed with `waited` still false, and only then is the signal sent.
  std::thread supervisor([&] {
    std::unique_lock lock(mutex);
    if (!ended.wait_for(lock, delay, [&] { return waited; })) child.signal(signal);
  });
  ChildResult result = child.wait();
  {
    // Set under the mutex, so the change cannot fall between the timer's check of `waited` and its
    // going to sleep, where the notification would be lost.
    std::lock_guard lock(mutex);
    waited = true;
  }
  ended.notify_all();
  // The thread uses this function's locals by reference, so it must have ended before they go out
  // of scope.
  supervisor.join();
  return result;
}

TEST_F(RunnerSupervisor, EveryRequestAnswered2xxIsWrittenOnceUnderRandomStopsAndKills) {
  for (const char* sink_kind : {"file", "db"}) {
    // The seed is in the trace of any failure. It repeats the choice of signals and delays, not
    // the interleaving of the sender threads.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(std::string(sink_kind) + " seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Chosen once for each sink kind and sealed into the artifact, so every run listens on the
    // same port and the senders can find the next one.
    const std::uint16_t port = test::unused_loopback_port();
    const fs::path target = home.path / (std::string(sink_kind) == "file" ? "orders.jsonl" : "orders.db");
    write_artifact(service_plan(port, sink_kind, target));

    constexpr int kSenders = 4;
    constexpr int kEach = 150;
    // Counts the sender threads still at work; the supervisor loop goes on starting runs until it
    // is zero.
    std::atomic<int> senders_left{kSenders};
    std::mutex answered_mutex;
    std::vector<std::string> answered;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      // `s` is copied because the loop changes it; the rest is shared by reference, so the threads
      // must be joined before this block is left.
      senders.emplace_back([&, s] {
        for (int i = 0; i < kEach; ++i) {
          std::this_thread::sleep_for(40ms);  // a steady flow across several runs
          // Unique within a sink kind, such as "file-2-17" for the eighteenth request of the third
          // sender.
          const std::string id = std::string(sink_kind) + "-" + std::to_string(s) + "-" + std::to_string(i);
          // With the 20 ms pause below, an id is tried for at least a minute. If it is never
          // answered 2xx it stays out of `answered`, and the size check at the end fails.
          for (int attempt = 0; attempt < 3000; ++attempt) {
            // A new client for each attempt, so none reuses a connection to a run that has ended.
            httplib::Client client("127.0.0.1", port);
            client.set_connection_timeout(1);
            client.set_read_timeout(5);
            // The body's order_no is the delivery id itself, which lets the written rows be
            // compared with the answered ids.
            auto answer = client.Post("/orders", httplib::Headers{{"X-Webhook-Delivery", id}},
                                      R"({"order_no":")" + id + "\"}", "application/json");
            if (answer && answer->status >= 200 && answer->status < 300) {
              std::lock_guard lock(answered_mutex);
              answered.push_back(id);
              break;
            }
            std::this_thread::sleep_for(20ms);
          }
        }
        --senders_left;
      });
    }

    // The supervisor: start, let it serve a while, end it at random, start again.
    const int signals[] = {SIGTERM, SIGKILL, SIGINT};
    std::map<int, int> endings;
    int runs = 0;
    // The limit of 60 ends the loop even if some sender never finishes.
    while (senders_left.load() > 0 && runs < 60) {
      ++runs;
      Child child({"a.kvart"}, env, home.path);
      // The random delay starts only once the run listens, so each run has at least 200 ms in
      // which it can take requests before it is signalled.
      if (!child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); })) {
        const ChildResult failed = child.wait();
        ADD_FAILURE() << "a run did not listen: " << failed.err.substr(0, 2000);
        break;
      }
      const int signal = signals[std::uniform_int_distribution<int>(0, 2)(random)];
      const ChildResult result =
          end_after(child, std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 900)(random)), signal);
      ++endings[signal];
      // SIGKILL cannot be handled, so no exit code is expected of it; after SIGTERM or SIGINT the
      // run must end with 0.
      if (signal != SIGKILL) {
        EXPECT_EQ(result.exit_code, 0) << strsignal(signal) << "\n" << result.err.substr(0, 2000);
      }
    }
    // Joined before the last run, so that run gets no new requests, and `answered` can be read
    // below without its mutex.
    for (std::thread& t : senders) t.join();
    // A last run ends cleanly: what the killed runs answered is written by then.
    {
      Child child({"a.kvart"}, env, home.path);
      ASSERT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); }));
      child.signal(SIGTERM);
      const ChildResult last = child.wait();
      EXPECT_EQ(last.exit_code, 0) << last.err.substr(0, 2000);
    }

    // A sender stops retrying an id once it has recorded it, so `answered` holds no duplicates and
    // a full count is 4 * 150 = 600.
    EXPECT_EQ(answered.size(), std::size_t{kSenders * kEach}) << "ids never answered after " << runs << " runs";
    const std::map<std::string, int> count = written(sink_kind, target);
    int missing = 0, twice = 0;
    for (const std::string& id : answered) {
      auto it = count.find(id);
      if (it == count.end()) ++missing;
      else if (it->second > 1) ++twice;
    }
    EXPECT_EQ(missing, 0) << "answered 2xx but not written";
    EXPECT_EQ(twice, 0) << "written more than once";
    // Wider than the check of `twice`: it also covers rows whose id was never answered 2xx.
    for (const auto& [id, n] : count) EXPECT_EQ(n, 1) << id;
    // Counts the runs of the loop, without the last clean one; fewer than four would mean that the
    // restarts were hardly exercised.
    EXPECT_GE(runs, 4) << "the service was started again";
    std::printf("[supervisor] %s: %d runs, %d SIGTERM, %d SIGKILL, %d SIGINT, %zu answered, %zu written\n", sink_kind,
                runs, endings[SIGTERM], endings[SIGKILL], endings[SIGINT], answered.size(), count.size());
  }
}

}  // namespace runner_supervisor_test
}  // namespace kx
