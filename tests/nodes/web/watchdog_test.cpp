// The watchdog against a small HTTP server on loopback: the header check with its
// match modes and credentials, gate, edge and stream modes with a header that
// flips, the attempt limit with "error" and "proceed", a server slower than the
// time limit, and a stop during a check.
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "nodes/node_test_support.hpp"
#include "nodes/row_node_harness.hpp"
#include "nodes/web/watchdog.hpp"
#include "engine/secrets/secret_store.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace watchdog_test {

using namespace std::chrono_literals;

// Answers GET and HEAD on /ready with "X-Data-Ready" taken from a script of
// values (the last one repeats; "-" leaves the header out), and records the
// credentials it was sent. A held server answers only when released.
struct ReadyServer {
  // The server's worker threads and the test thread share the fields below. While the server runs,
  // `mutex` guards them, and `changed` wakes a handler that is being held.
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::condition_variable changed;
  // Must never be empty, since the handler reads `front()` without a check. A single entry is
  // therefore an answer that never changes.
  std::deque<std::string> script{"false"};
  std::vector<std::string> methods;
  std::vector<std::string> authorizations;
  std::vector<std::string> api_keys;
  bool hold = false;
  std::chrono::milliseconds delay{0};

  ReadyServer() {
    // httplib routes HEAD requests to the GET handler too, so one registration serves both
    // methods, and `req.method` tells them apart.
    server.Get("/ready", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex);
      methods.push_back(req.method);
      // A header that was not sent is recorded as an empty string, which keeps the three vectors
      // the same length, with one entry per request.
      authorizations.push_back(req.get_header_value("Authorization"));
      api_keys.push_back(req.get_header_value("X-Api-Key"));
      changed.notify_all();
      // The predicate is always false, so no notification can shorten this wait: it lasts the full
      // `delay`. Waiting on the condition variable rather than sleeping gives up the mutex, so
      // `requests()` can count a request that is still unanswered.
      changed.wait_for(lock, delay, [] { return false; });
      changed.wait(lock, [this] { return !hold; });
      // Taken only after both waits, so a held request gets the value that is at the front when it
      // is released, not when it arrived.
      const std::string value = script.front();
      if (script.size() > 1) script.pop_front();
      if (value != "-") res.set_header("X-Data-Ready", value);
      // An error status on every answer shows that a match depends on the header alone.
      res.status = 503;
    });
    // Binding comes before the thread starts, so `port` is known and fixed by the time anyone
    // calls `url()`. The loop below then waits until the server is accepting.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(5ms);
  }
  // Held handlers must be let go before the join: `listen_after_bind()` returns only when its
  // workers are done, so a handler still waiting on `hold` would block the destructor for good.
  ~ReadyServer() {
    {
      std::lock_guard lock(mutex);
      hold = false;
      delay = 0ms;
    }
    changed.notify_all();
    server.stop();
    thread.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/ready", port); }
  // Counts requests that have arrived, answered or not, because the handler records each one
  // before it waits.
  std::size_t requests() {
    std::lock_guard lock(mutex);
    return methods.size();
  }
};

// A baseline check without credentials that each test then alters. The header name is in lower
// case while the server sends "X-Data-Ready", so every match also relies on header names ignoring
// case.
WatchdogCheckRequest request_for(const ReadyServer& server) {
  WatchdogCheckRequest r;
  r.url = server.url();
  r.method = "HEAD";
  r.header_name = "x-data-ready";
  r.header_value = "true";
  r.match_mode = "exact";
  r.auth_type = "none";
  r.timeout_sec = 10;
  return r;
}

TEST(WatchdogCheck, MatchModesAndCredentials) {
  ReadyServer server;
  // An empty `authorization` or `api_key` means that header must not arrive. The basic value
  // without a colon sends no credentials, the one with two colons is encoded whole, and the API
  // key's text is split at its colon into a name and a value, both trimmed.
  struct Case {
    const char* name;
    std::string header;
    std::string mode;
    std::string expected;
    std::string auth_type;
    std::string auth_value;
    bool matched;
    std::string authorization;
    std::string api_key;
  } cases[] = {
      {"exact ignores case", "TRUE", "exact", "true", "none", "", true, "", ""},
      {"exact needs equal length", "true ", "exact", "tru", "none", "", false, "", ""},
      {"contains", "Data is READY now", "contains", "ready", "bearer", "tok", true, "Bearer tok", ""},
      {"present with empty value", "", "present", "x", "basic", "user:pa:ss", true, "Basic dXNlcjpwYTpzcw==", ""},
      {"missing header", "-", "present", "x", "basic", "nocolon", false, "", ""},
      {"api key trimmed", "true", "exact", "true", "api_key", " X-Api-Key : k1 ", true, "", "k1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The lock ends with this block. Held during the check below, it would stop the handler from
      // answering.
      std::lock_guard lock(server.mutex);
      server.script = {c.header};
    }
    WatchdogCheckRequest r = request_for(server);
    r.match_mode = c.mode;
    r.header_value = c.expected;
    r.auth_type = c.auth_type;
    r.auth_value = c.auth_value;
    auto result = watchdog_http_check(r);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->matched, c.matched);
    EXPECT_EQ(result->status_code, 503);
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.authorizations.back(), c.authorization);
    EXPECT_EQ(server.api_keys.back(), c.api_key);
    EXPECT_EQ(server.methods.back(), "HEAD");
  }
}

TEST(WatchdogCheck, ASlowServerOrAZeroLimitTimesOut) {
  ReadyServer server;
  // Three times the limit of one second set below, so the check has to give up before the answer
  // comes.
  server.delay = 3000ms;
  WatchdogCheckRequest r = request_for(server);
  r.method = "get";
  r.timeout_sec = 1;
  auto slow = watchdog_http_check(r);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().starts_with("Watchdog: ")) << slow.error();
  // libcurl reads a timeout of zero as no limit. The check must instead fail at once: the bound of
  // 2 s is shorter than the server's delay of 3 s, so waiting for the answer would show.
  r.timeout_sec = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(watchdog_http_check(r));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// libcurl's error texts quote the host: a secret placed there shows as "***".
TEST(WatchdogCheck, SecretsInTheUrlAreMaskedInItsErrors) {
  const std::string host_secret = "kxdogh0stsecret";
  // Masking works on values registered beforehand, so this has to precede the check. The
  // ".invalid" domain is reserved and never resolves, which makes the error certain.
  remember_secret_value(host_secret);
  WatchdogCheckRequest r;
  r.url = "http://" + host_secret + ".invalid/ready";
  r.method = "GET";
  r.header_name = "x-data-ready";
  r.match_mode = "exact";
  r.auth_type = "none";
  r.timeout_sec = 10;
  auto failed = watchdog_http_check(r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Watchdog: Could not resolve host: ***.invalid");
}

// A node running on its own thread. `result` comes from `std::async`, so its destructor waits for
// the node to end; declared last, it is destroyed first, while `rx` still exists.
struct DogRun {
  NodeContext ctx;
  RowSender tx;
  RowReceiver rx;
  std::future<NodeOutcome> result;
};

// Starts the node with `props` and the given input rows (none: no input).
std::unique_ptr<DogRun> start_dog(const ReadyServer& server, Json props, std::optional<std::vector<Row>> input) {
  props["url"] = server.url();
  props["intervalSec"] = "1";
  auto run = std::make_unique<DogRun>();
  run->ctx = test::node_context("watchdog", "wd", std::move(props));
  auto [tx, rx] = row_channel();
  run->rx = std::move(rx);
  std::optional<RowReceiver> in;
  if (input) in = test::ended_input(std::move(*input));
  // The node works on a copy of the context, yet the tests stop it through `run->ctx.stop_signal`,
  // so the copies must share one stop state. The lambda is mutable because it moves its captures
  // into the node.
  run->result = std::async(std::launch::async, [ctx = run->ctx, in = std::move(in), tx]() mutable {
    return run_watchdog(ctx, std::move(in), std::move(tx));
  });
  return run;
}

// The column must be present in every row, as the result of `row_get` is dereferenced unchecked.
std::vector<std::string> column_texts(const std::vector<Row>& rows, const char* column) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(value_to_text(*row_get(r, column)));
  return out;
}

TEST(WatchdogNode, GateHoldsRowsUntilTheHeaderFlips) {
  ReadyServer server;
  // Attempt 1 reads "false" and holds the rows, attempt 2 reads "true" and releases them, hence
  // the 2 in `watchdog_attempts` of both rows.
  server.script = {"false", "true"};
  auto run = start_dog(server, Json::object(), std::vector<Row>{test::text_row({{"id", Value(std::string("1"))}}),
                                                                test::text_row({{"id", Value(std::string("2"))}})});
  ASSERT_EQ(run->result.wait_for(30s), std::future_status::ready);
  NodeOutcome outcome = run->result.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->rows_in, 2u);
  EXPECT_EQ(outcome->rows_out, 2u);
  const auto rows = test::drain_queued(run->rx);
  EXPECT_EQ(column_texts(rows, "id"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(column_texts(rows, "watchdog_attempts"), (std::vector<std::string>{"2", "2"}));
  EXPECT_EQ(column_texts(rows, "watchdog_value_found"), (std::vector<std::string>{"true", "true"}));
  // The `id` column of the input plus seven that the node adds.
  EXPECT_EQ(rows[0].schema->columns.size(), 8u);
  const auto messages = test::log_messages(run->ctx.node.run_id);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Watchdog [gate]: condition met after 2 attempt(s)"),
            messages.end());
}

TEST(WatchdogNode, EdgeAndStreamEmitByTheirRules) {
  struct Case {
    const char* mode;
    // One more than the answers that matter: the arrival of check 4 shows that the third answer
    // has been dealt with. For edge, "false, true, false" gives nothing, then rising, then
    // falling; for stream, the two "true" answers among the first four give one row each.
    std::size_t checks;
    std::vector<std::string> matched;
    std::vector<std::string> edges;
  } cases[] = {
      // The check in flight when the stop comes changes nothing either way.
      {"edge", 4, {"true", "false"}, {"rising", "falling"}},
      {"stream", 5, {"true", "true"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new server for each mode, so that `requests()` counts from zero.
    ReadyServer server;
    server.script = {"false", "true", "false"};
    if (std::string(c.mode) == "stream") server.script = {"false", "true", "false", "true", "false"};
    auto run = start_dog(server, Json{{"watchMode", c.mode}}, std::nullopt);
    ASSERT_TRUE(test::eventually([&] { return server.requests() >= c.checks; }));
    // Neither mode ends by itself here, and a stop counts as a normal end, so the outcome below is
    // a success.
    run->ctx.stop_signal.cancel();
    ASSERT_EQ(run->result.wait_for(30s), std::future_status::ready);
    NodeOutcome outcome = run->result.get();
    ASSERT_TRUE(outcome) << outcome.error();
    const auto rows = test::drain_queued(run->rx);
    EXPECT_EQ(column_texts(rows, "watchdog_matched"), c.matched);
    if (!c.edges.empty()) {
      EXPECT_EQ(column_texts(rows, "watchdog_edge"), c.edges);
    }
  }
}

TEST(WatchdogNode, AttemptLimitFailsOrReleasesRowsAsNotMatched) {
  // The default script answers "false" forever, so both runs use up their two attempts.
  ReadyServer server;
  for (const char* on_timeout : {"error", "proceed"}) {
    SCOPED_TRACE(on_timeout);
    auto run = start_dog(server, Json{{"maxAttempts", 2}, {"onTimeout", on_timeout}},
                         std::vector<Row>{test::text_row({{"id", Value(std::string("7"))}})});
    ASSERT_EQ(run->result.wait_for(30s), std::future_status::ready);
    NodeOutcome outcome = run->result.get();
    const auto rows = test::drain_queued(run->rx);
    if (std::string(on_timeout) == "error") {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), "Watchdog [gate]: attempt limit (2)");
      EXPECT_TRUE(rows.empty());
    } else {
      ASSERT_TRUE(outcome) << outcome.error();
      ASSERT_EQ(rows.size(), 1u);
      // A row released without a match carries only two added columns, not the seven of a met
      // condition.
      EXPECT_EQ(test::render_row(rows[0]), "id=String:7,watchdog_matched=Bool:false,watchdog_attempts=Int:2");
    }
  }
}

TEST(WatchdogNode, ASlowServerIsAFailedCheckAndAStopEndsARunningCheck) {
  ReadyServer server;
  // Set without the lock, which is fine only because no request can be running yet.
  server.hold = true;
  auto run = start_dog(server, Json{{"timeoutSec", 1}, {"maxAttempts", 1}, {"onTimeout", "proceed"}}, std::nullopt);
  ASSERT_EQ(run->result.wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(run->result.get());
  const auto messages = test::log_messages(run->ctx.node.run_id);
  const bool warned = std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    // The prefix appears twice: once from the node's log line and once from the error text of the
    // check itself.
    return m.starts_with("Watchdog: check failed \u2014 Watchdog: ");
  });
  EXPECT_TRUE(warned);

  // A check with a long limit is cut short by the stop.
  const std::size_t before = server.requests();  // read first: the check may arrive at once
  // The server still holds its answers, so this check could last 600 s. Ending within the 10 s
  // allowed below is possible only if the stop interrupts the request itself.
  auto stopped = start_dog(server, Json{{"timeoutSec", 600}}, std::nullopt);
  const bool arrived = test::eventually([&] { return server.requests() > before; });
  stopped->ctx.stop_signal.cancel();  // also when the check never came: the test must not wait out its limit
  ASSERT_TRUE(arrived);
  ASSERT_EQ(stopped->result.wait_for(10s), std::future_status::ready);
  NodeOutcome outcome = stopped->result.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->rows_out, 0u);
}

}  // namespace
}  // namespace kx
