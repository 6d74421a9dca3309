// The webhook receiver and responder nodes through the dispatcher, reached over
// HTTP with libcurl: rows from requests (delivery ids, forged fields, debounce,
// listen time), receivers of one lane sharing their resource's server, headers that
// follow the rows, and a port in use.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "connect/webhook/webhook_registry.hpp"
#include "connect/webhook/webhook_server_use.hpp"
#include "engine/exec/intake_journal.hpp"
#include "engine/exec/lane_executor.hpp"
#include "engine/exec/plan_run.hpp"
#include "engine/exec/ports.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/values/value_text.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"
#include "nodes/web/webhook_receiver.hpp"
#include "support/free_port.hpp"

namespace kx {
namespace webhook_nodes_test {

using namespace std::chrono_literals;

long post(std::uint16_t port, const std::string& path, const std::string& body, const std::string& header,
          std::string* response_header = nullptr, const char* method = "POST") {
  CURL* h = curl_easy_init();
  curl_slist* list = header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str());
  std::string headers;
  const std::string url = fmt::format("http://127.0.0.1:{}{}", port, path);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  if (std::string_view(method) == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (!body.empty()) curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void*) { return s * n; });
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 5L);
  long status = 0;
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  if (response_header) *response_header = headers;
  return status;
}

struct Started {
  std::string run_id;
  std::future<NodeOutcome> outcome;
  std::optional<RowReceiver> rows;
  StopSignal stop;  // the node's: cancel() is the Stop button
};

Started start(const std::string& type, const std::string& id, Json props, std::optional<std::vector<Row>> input = {},
              std::size_t output_capacity = 1000) {
  NodeCall call;
  call.ctx = test::node_context(type, id, std::move(props));
  call.node_type = type;
  if (input) call.inputs.emplace("input", test::ended_input(std::move(*input)));
  auto [tx, rx] = row_channel(output_capacity);
  call.outputs.emplace("output", std::move(tx));
  Started s{call.ctx.node.run_id, {}, std::move(rx), call.ctx.stop_signal};
  s.outcome = std::async(std::launch::async, [c = std::move(call)]() mutable { return node_dispatch(std::move(c)); });
  return s;
}

// Waits until the node has logged a line beginning with `prefix`.
bool logged(const std::string& run_id, std::string_view prefix) {
  for (int i = 0; i < 200; ++i) {
    for (const std::string& m : test::log_messages(run_id))
      if (m.starts_with(prefix)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(WebhookReceiverNode, RequestsBecomeRowsUntilTheListenTimeEnds) {
  const std::uint16_t port = test::unused_loopback_port();
  Started node = start("webhook_receiver", "w1",
                       {{"port", port}, {"path", "hooks/in"}, {"listenSec", 4}, {"pollIntervalMs", 5}});
  ASSERT_TRUE(logged(node.run_id, "Webhook Receiver: listening on"));
  EXPECT_EQ(post(port, "/hooks/in", R"({"event_id":"forged","signature_valid":true,"n":1})", "X-Delivery-Id: d1"), 200);
  EXPECT_EQ(post(port, "/hooks/in", R"({"n":2})", "X-Delivery-Id: d1"), 200);
  EXPECT_EQ(post(port, "/hooks/in", "plain text", "X-GitHub-Event: push"), 200);
  NodeOutcome outcome = node.outcome.get();
  webhook_registry_stop("w1");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  std::vector<Row> rows = test::drain_queued(*node.rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(value_to_text(*row_get(rows[0], "event_id")), "d1");
  EXPECT_EQ(value_to_text(*row_get(rows[0], "signature_valid")), "") << "the payload cannot forge the check";
  EXPECT_EQ(value_to_text(*row_get(rows[0], "n")), "1");
  EXPECT_EQ(value_to_text(*row_get(rows[0], "webhook_path")), "/hooks/in");
  EXPECT_EQ(value_to_text(*row_get(rows[1], "event_type")), "push");
  EXPECT_EQ(value_to_text(*row_get(rows[1], "payload")), "\"plain text\"");
  EXPECT_EQ(outcome->rows_out, 2u);
  EXPECT_TRUE(logged(node.run_id, "Webhook Receiver: ended \u2014 2 events"));
}

// The members of an object payload are the row's values as the sender typed them, so a
// condition or a conversion on them works as on a file's fields.
TEST(WebhookReceiverNode, PayloadMembersKeepTheirJsonTypes) {
  WebhookEvent event;
  event.payload = parse_json(R"({"order_id":2,"amount":25.5,"customer":"C001","paid":true,"note":null,"lines":[1,2]})").value();
  const Row row = webhook_event_row(event);
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(*row_get(row, "order_id")));
  EXPECT_TRUE(std::holds_alternative<double>(*row_get(row, "amount")));
  EXPECT_TRUE(std::holds_alternative<std::string>(*row_get(row, "customer")));
  EXPECT_TRUE(std::holds_alternative<bool>(*row_get(row, "paid")));
  EXPECT_TRUE(std::holds_alternative<Null>(*row_get(row, "note")));
  EXPECT_TRUE(std::holds_alternative<Json>(*row_get(row, "lines")));
  EXPECT_EQ(value_to_text(*row_get(row, "lines")), "[1,2]");
  EXPECT_TRUE(std::holds_alternative<Json>(*row_get(row, "payload")));
}

// A stop ends the receiver's input with what it acknowledged: a request answered but
// not yet taken is its last row. After it the path's consumer is gone for now: a
// request there is asked to come again (503, Retry-After), never told the path is
// unknown. A request taken but not delivered is the next run's first row.
TEST(WebhookReceiverNode, AStopEndsTheInputWithWhatWasAcknowledgedAndLaterRequestsComeAgain) {
  const std::uint16_t port = test::unused_loopback_port();
  // An output of one row, full: the second request is taken and waits in the send.
  Started slow = start("webhook_receiver", "w6", {{"port", port}, {"path", "/orders"}}, {}, 1);
  ASSERT_TRUE(logged(slow.run_id, "Webhook Receiver: listening on"));
  EXPECT_EQ(post(port, "/orders", R"({"order":0})", "X-Delivery-Id: o0"), 200);
  EXPECT_EQ(post(port, "/orders", R"({"order":1})", "X-Delivery-Id: o1"), 200);
  ASSERT_TRUE(logged(slow.run_id, "Webhook Receiver [/orders]: event o1"));
  EXPECT_EQ(post(port, "/orders", R"({"order":2})", "X-Delivery-Id: o2"), 200);
  slow.stop.request(StopStrength::Stop);
  std::string headers;
  EXPECT_EQ(post(port, "/orders", R"({"order":9})", "X-Delivery-Id: o9", &headers), 503) << "refused from the stop on";
  EXPECT_NE(headers.find("Retry-After: 5"), std::string::npos) << headers;
  std::vector<std::string> taken;
  while (auto row = slow.rows->recv()) taken.push_back(value_to_text(*row_get(*row, "event_id")));
  ASSERT_TRUE(slow.outcome.get().has_value());
  EXPECT_EQ(taken, (std::vector<std::string>{"o0", "o1", "o2"})) << "o2 answered, taken at the stop";
  EXPECT_EQ(post(port, "/orders", R"({"order":9})", "X-Delivery-Id: o9", &headers), 503);
  EXPECT_NE(headers.find("Retry-After: 5"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("X-Webhook-Received"), std::string::npos) << headers;

  // A row the node sent but that never reached a sink (the output is gone) is the
  // next run's; from the moment the output is gone requests are refused.
  Started closed =
      start("webhook_receiver", "w6", {{"port", port}, {"path", "/orders"}, {"listenSec", 30}});
  ASSERT_TRUE(logged(closed.run_id, "Webhook Receiver: listening on"));
  EXPECT_EQ(post(port, "/orders", R"({"order":3})", "X-Delivery-Id: o3"), 200);
  ASSERT_TRUE(logged(closed.run_id, "Webhook Receiver [/orders]: event o3"));
  closed.rows.reset();
  ASSERT_TRUE(closed.outcome.get().has_value());
  EXPECT_EQ(post(port, "/orders", R"({"order":8})", "X-Delivery-Id: o8"), 503);

  Started next = start("webhook_receiver", "w6", {{"port", port}, {"path", "/orders"}, {"listenSec", 1}});
  ASSERT_TRUE(logged(next.run_id, "Webhook Receiver: listening on"));
  EXPECT_EQ(post(port, "/orders", R"({"order":4})", "X-Delivery-Id: o4"), 200);
  NodeOutcome outcome = next.outcome.get();
  webhook_registry_stop("w6");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  std::vector<std::string> ids;
  for (const Row& row : test::drain_queued(*next.rows)) ids.push_back(value_to_text(*row_get(row, "event_id")));
  EXPECT_EQ(ids, (std::vector<std::string>{"o3", "o4"}));
}

// A request the overflow policy "drop_oldest" lets go leaves the intake journal at once
// and the run says so, with the count: a service that overflows for days keeps only
// what its queue holds, and a later run would replay the kept requests, not the
// dropped ones.
TEST(WebhookReceiverNode, ARequestDroppedByTheOverflowPolicyLeavesTheJournal) {
  const std::uint16_t port = test::unused_loopback_port();
  Started node = start("webhook_receiver", "w7",
                       {{"port", port}, {"path", "/burst"}, {"maxBuffer", 2}, {"overflow", "drop_oldest"}}, {}, 1);
  ASSERT_TRUE(logged(node.run_id, "Webhook Receiver: listening on"));
  // b0 fills the output, b1 waits in the send: the queue takes the rest.
  EXPECT_EQ(post(port, "/burst", R"({"n":0})", "X-Delivery-Id: b0"), 200);
  EXPECT_EQ(post(port, "/burst", R"({"n":1})", "X-Delivery-Id: b1"), 200);
  ASSERT_TRUE(logged(node.run_id, "Webhook Receiver [/burst]: event b1"));
  for (int i = 2; i <= 5; ++i)
    EXPECT_EQ(post(port, "/burst", fmt::format(R"({{"n":{}}})", i), fmt::format("X-Delivery-Id: b{}", i)), 200);
  // What a run that ended now would leave for the next one.
  auto journal = IntakeJournal::open(intake_journal_dir(), fmt::format("webhook-{}/burst", port));
  ASSERT_TRUE(journal.has_value()) << journal.error();
  std::vector<std::string> kept;
  for (const IntakeEntry& e : journal->pending()) kept.push_back(webhook_event_from_json(Json::parse(e.payload))->event_id);
  EXPECT_EQ(kept, (std::vector<std::string>{"b0", "b1", "b4", "b5"}));
  EXPECT_TRUE(logged(node.run_id, "Webhook Receiver [/burst]: buffer full \u2014 answered request b2 dropped, 1 dropped so far"));
  EXPECT_TRUE(logged(node.run_id, "Webhook Receiver [/burst]: buffer full \u2014 answered request b3 dropped, 2 dropped so far"));
  node.stop.request(StopStrength::Stop);
  std::vector<std::string> rows;
  while (auto row = node.rows->recv()) rows.push_back(value_to_text(*row_get(*row, "event_id")));
  ASSERT_TRUE(node.outcome.get().has_value());
  webhook_registry_stop("w7");
  EXPECT_EQ(rows, (std::vector<std::string>{"b0", "b1", "b4", "b5"}));
}

// The poll interval only bounds a wait on an empty queue: a request is taken as it
// arrives, and what queued up while the output was full goes on as soon as it has
// room, not one request per interval.
TEST(WebhookReceiverNode, QueuedRequestsGoOnAsTheOutputHasRoomWhateverThePollInterval) {
  const std::uint16_t port = test::unused_loopback_port();
  Started node = start("webhook_receiver", "w8", {{"port", port}, {"path", "/q"}, {"pollIntervalMs", 600000}}, {}, 1);
  ASSERT_TRUE(logged(node.run_id, "Webhook Receiver: listening on"));
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(post(port, "/q", fmt::format(R"({{"n":{}}})", i), fmt::format("X-Webhook-Delivery: q{}", i)), 200);
  std::vector<std::string> ids;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ids.size() < 5) {
    std::vector<Row> rows;
    if (node.rows->recv_many_until(rows, 1, deadline) == 0) break;
    ids.push_back(value_to_text(*row_get(rows[0], "event_id")));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"q1", "q2", "q3", "q4", "q5"})) << "all within the first poll interval";
  node.stop.request(StopStrength::Stop);
  while (node.rows->recv()) {
  }
  ASSERT_TRUE(node.outcome.get().has_value());
  webhook_registry_stop("w8");
}

// Default settings (port and path only) under a burst larger than the buffer while
// nothing takes the rows: what does not fit is refused with 503 and Retry-After, the
// senders retry, and every request answered 200 becomes a row, once.
TEST(WebhookReceiverNode, ABurstOverTheBufferIsRefusedWith503AndNothingAnsweredIsLost) {
  const std::uint16_t port = test::unused_loopback_port();
  Started node = start("webhook_receiver", "w9", {{"port", port}, {"path", "/burst"}}, {}, 1);
  ASSERT_TRUE(logged(node.run_id, "Webhook Receiver: listening on"));
  constexpr int kSenders = 8;
  constexpr int kEach = 150;  // 1,200 requests: more than the 1,000 the buffer holds
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  std::mutex answered_mutex;
  std::vector<std::string> answered;
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string id = fmt::format("s{}-{}", t, i);
        for (;;) {
          std::string headers;
          const long status = post(port, "/burst", R"({"n":1})", "X-Webhook-Delivery: " + id, &headers);
          if (status == 200) break;
          if (status == 503 && headers.find("Retry-After: 5") != std::string::npos) ++refused;
          else ++other;
          std::this_thread::sleep_for(5ms);
        }
        std::lock_guard lock(answered_mutex);
        answered.push_back(id);
      }
    });
  }
  // Nothing is taken until the buffer has refused some (or every request was answered).
  while (refused.load() == 0 && other.load() == 0) {
    {
      std::lock_guard lock(answered_mutex);
      if (answered.size() == std::size_t{kSenders * kEach}) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::vector<std::string> rows;
  std::thread reader([&] {
    while (auto row = node.rows->recv()) rows.push_back(value_to_text(*row_get(*row, "event_id")));
  });
  for (std::thread& t : senders) t.join();
  node.stop.request(StopStrength::Stop);
  reader.join();
  ASSERT_TRUE(node.outcome.get().has_value());
  webhook_registry_stop("w9");
  EXPECT_EQ(other.load(), 0) << "only 503 with Retry-After refuses";
  EXPECT_GT(refused.load(), 0);
  std::sort(rows.begin(), rows.end());
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered.size(), std::size_t{kSenders * kEach});
  EXPECT_EQ(rows, answered) << "every answered request is one row";
}

// A node of the lane that fails (the sink behind) ends the receiver at once: from
// then on requests are refused with 503, and what it answered stays in the journal
// for the next run.
TEST(WebhookReceiverNode, AFailedLaneRefusesRequestsAndKeepsWhatWasAnswered) {
  const std::uint16_t port = test::unused_loopback_port();
  NodeCall call;
  call.ctx = test::node_context("webhook_receiver", "w10", {{"port", port}, {"path", "/fail"}});
  call.node_type = "webhook_receiver";
  std::stop_source lane_failed;
  call.ctx.lane_failure = lane_failed.get_token();
  auto [tx, rx] = row_channel(1);
  call.outputs.emplace("output", std::move(tx));
  const std::string run_id = call.ctx.node.run_id;
  auto outcome = std::async(std::launch::async, [c = std::move(call)]() mutable { return node_dispatch(std::move(c)); });
  ASSERT_TRUE(logged(run_id, "Webhook Receiver: listening on"));
  EXPECT_EQ(post(port, "/fail", R"({"n":1})", "X-Webhook-Delivery: f1"), 200);
  EXPECT_EQ(post(port, "/fail", R"({"n":2})", "X-Webhook-Delivery: f2"), 200);
  ASSERT_TRUE(logged(run_id, "Webhook Receiver [/fail]: event f2"));
  EXPECT_EQ(post(port, "/fail", R"({"n":3})", "X-Webhook-Delivery: f3"), 200);
  lane_failed.request_stop();
  std::string headers;
  EXPECT_EQ(post(port, "/fail", R"({"n":4})", "X-Webhook-Delivery: f4", &headers), 503);
  EXPECT_NE(headers.find("Retry-After: 5"), std::string::npos) << headers;
  (void)rx.recv();  // f1 leaves the output: the send of f2 ends
  ASSERT_TRUE(outcome.get().has_value());
  EXPECT_TRUE(logged(run_id, "Webhook Receiver: a node behind failed"));
  EXPECT_EQ(post(port, "/fail", R"({"n":5})", "X-Webhook-Delivery: f5", &headers), 503);
  webhook_registry_stop("w10");
  auto journal = IntakeJournal::open(intake_journal_dir(), fmt::format("webhook-{}/fail", port));
  ASSERT_TRUE(journal.has_value()) << journal.error();
  std::vector<std::string> kept;
  for (const IntakeEntry& e : journal->pending()) kept.push_back(webhook_event_from_json(Json::parse(e.payload))->event_id);
  EXPECT_EQ(kept, (std::vector<std::string>{"f1", "f2", "f3"}));
}

TEST(WebhookReceiverNode, DebounceDropsTheSecondOfTwoQuickRequests) {
  const std::uint16_t port = test::unused_loopback_port();
  Started node = start("webhook_receiver", "w2",
                       {{"port", port}, {"listenSec", 1}, {"pollIntervalMs", 5}, {"debounceMs", 5000}});
  ASSERT_TRUE(logged(node.run_id, "Webhook Receiver: listening on"));
  EXPECT_EQ(post(port, "/webhook", R"({"n":1})", ""), 200);
  EXPECT_EQ(post(port, "/webhook", R"({"n":2})", ""), 200);
  NodeOutcome outcome = node.outcome.get();
  webhook_registry_stop("w2");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->rows_out, 1u);
}

TEST(WebhookReceiverNode, UnknownSignatureAlgorithmFailsAtSetUp) {
  Started node = start("webhook_receiver", "w3", {{"hmacSecret", "k"}, {"sigAlgo", "sha512"}});
  NodeOutcome outcome = node.outcome.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "webhook_receiver w3: unsupported signature algorithm 'sha512' (use sha1 or sha256)");
}

// Eight receivers of one lane start together on one resource: one of them binds its
// port, the others use that server, and every path gets its requests.
TEST(WebhookReceiverNode, ReceiversOfOneResourceStartingTogetherShareItsServer) {
  const std::vector<std::string> paths{"/a", "/b", "/c", "/d", "/e", "/f", "/g", "/h"};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const std::uint16_t port = test::unused_loopback_port();
    const std::string resource_id = fmt::format("wh-lane-{}", round);
    std::mutex mutex;
    std::vector<std::string> received;  // webhook_path of every row that reached a collector
    // The engine's dispatcher plus a "collect" kind that keeps its rows' paths.
    NodeDispatcher dispatch = [&](NodeCall call) -> NodeOutcome {
      if (call.node_type != "collect") return node_dispatch(std::move(call));
      auto input = take_main_input(call.inputs);
      while (input) {
        auto row = input->recv(call.ctx.cancel);
        if (!row) break;
        std::lock_guard lock(mutex);
        received.push_back(value_to_text(*row_get(*row, "webhook_path")));
      }
      return NodeStats{};
    };
    LanePlan lane;
    lane.lane_id = "L";
    lane.label = "lane";
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string id = fmt::format("s{}", i);
      lane.nodes.push_back(NodePlan{id, "webhook_receiver", id, Json::object(),
                                    Json{{"props", {{"path", paths[i]}, {"pollIntervalMs", 20}}},
                                         {"resource", {{"port", port}}},
                                         {"resourceId", resource_id}}});
      lane.nodes.push_back(NodePlan{"k" + id, "collect", "k" + id, Json::object(), Json{{"props", Json::object()}}});
      lane.edges.push_back(EdgePlan{"e" + id, id, "output", "k" + id, "input"});
    }
    const std::string run_id = test::unique_run_id("webhook-lane");
    StopSignal stop;
    testing::internal::CaptureStderr();
    auto running = std::async(std::launch::async, [&] { return execute_lane(run_id, lane, {}, {}, stop, dispatch); });
    auto listening = [&] {
      std::size_t n = 0;
      for (const std::string& m : test::log_messages(run_id)) n += m.starts_with("Webhook Receiver: listening on");
      return n;
    };
    const bool all_listening = test::eventually([&] {
      return listening() == paths.size() || !test::events_of<NodeFailed>(run_id).empty();
    }) && listening() == paths.size();
    if (all_listening) {
      for (const std::string& path : paths)
        // Bodies of their own: the delivery id is the body's hash, and the ids a run took are
        // kept (per port and path) for the next one, which a later round's port may be.
        for (int call = 0; call < 2; ++call)
          EXPECT_EQ(post(port, path, fmt::format(R"({{"n":{},"run":"{}"}})", call, run_id), ""), 200) << path;
    }
    test::eventually([&] {
      std::lock_guard lock(mutex);
      return received.size() == 2 * paths.size() || !all_listening;
    });
    stop.cancel();
    const LaneOutcome outcome = running.get();
    testing::internal::GetCapturedStderr();
    webhook_registry_stop(resource_id);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    ASSERT_TRUE(all_listening);
    std::sort(received.begin(), received.end());
    std::vector<std::string> want;
    for (const std::string& path : paths) want.insert(want.end(), 2, path);
    EXPECT_EQ(received, want);
  }
}

TEST(WebhookResponderNode, HeadersFollowTheRowsAndAPortInUseFailsTheNode) {
  const std::uint16_t port = test::unused_loopback_port();
  std::vector<Row> rows{test::text_row({{"count", Value(std::int64_t{1})}}),
                        test::text_row({{"count", Value(std::int64_t{42})}})};
  Started node = start("webhook_responder", "r1",
                       {{"port", port}, {"path", "health"}, {"listenSec", 1},
                        {"headerTemplate", R"({"X-Rows":"$count rows","X-Status":"ok"})"}},
                       rows);
  ASSERT_TRUE(logged(node.run_id, "Webhook Responder: active on port"));
  std::string headers;
  for (int i = 0; i < 100 && headers.find("X-Rows: 42 rows") == std::string::npos; ++i) {
    EXPECT_EQ(post(port, "/health", "", "", &headers, "HEAD"), 204);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(headers.find("X-Rows: 42 rows"), std::string::npos) << headers;

  Started taken = start("webhook_responder", "r2", {{"port", port}});
  NodeOutcome refused = taken.outcome.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "webhook_responder r2: Responder: cannot listen: Address already in use");

  NodeOutcome outcome = node.outcome.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->rows_in, 2u);
  EXPECT_EQ(outcome->rows_out, 2u);
  EXPECT_EQ(test::drain_queued(*node.rows).size(), 2u);
  EXPECT_EQ(post(port, "/health", "", "", nullptr, "HEAD"), 0) << "the endpoint ends with the node";
}

// A watchdog lane waiting for the status endpoint of a responder lane that serves the
// lane variable READY (monitor mode). The responder serves until Stop, so the run ends
// at Stop, with what the watchdog lane gave: failed while READY is false, completed
// once it is true; either way the endpoint answers with the header as configured.
TEST(WatchdogAndResponderLanes, TheRunEndsAtStopWithTheWatchdogLanesOutcome) {
  for (const bool ready : {false, true}) {
    SCOPED_TRACE(ready ? "ready" : "not ready");
    const std::uint16_t port = test::unused_loopback_port();
    const std::string url = fmt::format("http://127.0.0.1:{}/status", port);
    LanePlan load;
    load.lane_id = "load";
    load.nodes.push_back(NodePlan{"dog", "watchdog", "Upstream ready?", Json::object(),
                                  Json{{"props", {{"url", url}, {"intervalSec", "1"}, {"maxAttempts", ready ? "10" : "2"}}}}});
    load.nodes.push_back(NodePlan{"seen", "log", "Seen", Json::object(), Json{{"props", Json::object()}}});
    load.edges.push_back(EdgePlan{"e1", "dog", "output", "seen", "input"});
    LanePlan upstream;
    upstream.lane_id = "upstream";
    upstream.variables["READY"] = Value(std::string(ready ? "true" : "false"));
    upstream.nodes.push_back(NodePlan{"status", "webhook_responder", "GET /status", Json::object(),
                                      Json{{"props", {{"mode", "monitor"}, {"port", std::to_string(port)}, {"path", "/status"},
                                                      {"headerTemplate", R"({"X-Data-Ready":"$READY"})"}}}}});
    const std::string run_id = test::unique_run_id("dog-and-status");
    StopSignal stop;
    LaneServices services;
    services.dispatch = node_dispatch;
    testing::internal::CaptureStderr();
    auto running = std::async(std::launch::async, [&] { run_plan(run_id, {load, upstream}, {}, stop, services); });
    const auto dog_ended = [&](const auto& events) {
      return std::any_of(events.begin(), events.end(), [](const auto& e) { return e.node_id == "dog"; });
    };
    EXPECT_TRUE(test::eventually([&] {
      return dog_ended(test::events_of<NodeFailed>(run_id)) || dog_ended(test::events_of<NodeCompleted>(run_id));
    }));
    EXPECT_EQ(dog_ended(test::events_of<NodeFailed>(run_id)), !ready);
    std::string headers;
    EXPECT_EQ(post(port, "/status", "", "", &headers, "HEAD"), 204);
    EXPECT_NE(headers.find(fmt::format("X-Data-Ready: {}", ready ? "true" : "false")), std::string::npos) << headers;
    EXPECT_TRUE(test::events_of<RunFailed>(run_id).empty() && test::events_of<RunCompleted>(run_id).empty())
        << "the responder lane serves until Stop";
    stop.cancel();
    EXPECT_EQ(running.wait_for(10s), std::future_status::ready);
    running.get();
    testing::internal::GetCapturedStderr();
    const auto failed = test::events_of<RunFailed>(run_id);
    const auto completed = test::events_of<RunCompleted>(run_id);
    if (ready) {
      EXPECT_EQ(completed.size(), 1u);
      EXPECT_TRUE(failed.empty());
    } else {
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_NE(failed[0].error.find("dog"), std::string::npos) << failed[0].error;
    }
  }
}

// A run of one lane whose receiver listens through the resource's server, started
// with the engine's services, until Stop.
struct ReceiverRun {
  std::string run_id;
  StopSignal stop;
  std::future<void> running;
};

ReceiverRun start_receiver_run(const std::string& name, const std::string& resource_id, std::uint16_t port,
                               std::uint64_t poll_ms, const std::string& path = "/in") {
  LanePlan lane;
  lane.lane_id = "L";
  lane.nodes.push_back(NodePlan{name, "webhook_receiver", "Hooks", Json::object(),
                                Json{{"props", {{"path", path}, {"pollIntervalMs", poll_ms}}},
                                     {"resource", {{"port", port}}},
                                     {"resourceId", resource_id}}});
  lane.nodes.push_back(NodePlan{"seen", "log", "Seen", Json::object(), Json{{"props", Json::object()}}});
  lane.edges.push_back(EdgePlan{"e1", name, "output", "seen", "input"});
  ReceiverRun run{test::unique_run_id(name), StopSignal{}, {}};
  run.running = std::async(std::launch::async, [lane, id = run.run_id, stop = run.stop] {
    run_plan(id, {lane}, {}, stop, engine_lane_services());
  });
  EXPECT_TRUE(logged(run.run_id, "Webhook Receiver: listening on")) << name;
  return run;
}

void end_run(ReceiverRun& run) {
  run.stop.cancel();
  EXPECT_EQ(run.running.wait_for(30s), std::future_status::ready);
  run.running.get();
}

TEST(WebhookServerLifetime, TheServerClosesWhenTheLastRunUsingItEnds) {
  const std::uint16_t port = test::unused_loopback_port();
  const std::string resource_id = test::unique_run_id("hooks-two-runs");
  testing::internal::CaptureStderr();
  ReceiverRun first = start_receiver_run("hooks-first", resource_id, port, 20, "/first");
  ReceiverRun second = start_receiver_run("hooks-second", resource_id, port, 20, "/second");
  end_run(first);
  EXPECT_EQ(post(port, "/second", R"({"n":1})", ""), 200) << "the other run still listens";
  EXPECT_TRUE(logged(second.run_id, "Webhook Receiver [/second]:")) << "and takes its event";
  end_run(second);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(post(port, "/second", R"({"n":2})", ""), 0) << "nothing listens once both runs ended";
  webhook_registry_stop(resource_id);
}

TEST(WebhookServerLifetime, AServerKeptOpenOrHoldingAcknowledgedEventsOutlivesTheRun) {
  testing::internal::CaptureStderr();
  {
    const std::uint16_t port = test::unused_loopback_port();
    const std::string resource_id = test::unique_run_id("hooks-kept");
    webhook_server_keep(resource_id, true);  // as the desktop's start command does
    ReceiverRun run = start_receiver_run("hooks-kept", resource_id, port, 20);
    end_run(run);
    EXPECT_EQ(post(port, "/in", R"({"n":1})", ""), 503)
        << "kept open: the path's consumer is gone for now, the server asks the sender to come again";
    webhook_server_keep(resource_id, false);
    webhook_registry_stop(resource_id);
  }
  {
    const std::uint16_t port = test::unused_loopback_port();
    const std::string resource_id = test::unique_run_id("hooks-held");
    ReceiverRun run = start_receiver_run("hooks-held", resource_id, port, 60000);
    EXPECT_EQ(post(port, "/in", R"({"n":1})", ""), 200);  // acknowledged; the abandon commits nothing
    run.stop.abandon();
    EXPECT_EQ(run.running.wait_for(30s), std::future_status::ready);
    run.running.get();
    EXPECT_EQ(post(port, "/in", R"({"n":2})", ""), 0)
        << "the acknowledged event waits in the intake journal, not in the server, which closes";
    ReceiverRun next = start_receiver_run("hooks-held-next", resource_id, port, 20);
    EXPECT_TRUE(logged(next.run_id, "Webhook Receiver: 1 request(s) answered by an earlier run come first"))
        << "the journal gives the next run the event once";
    EXPECT_TRUE(logged(next.run_id, "Webhook Receiver [/in]:")) << "and it becomes a row";
    end_run(next);
    const std::vector<std::string> lines = test::log_messages(next.run_id);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& m) { return m.starts_with("Webhook Receiver [/in]:"); }),
              1)
        << "written once, not also from a copy the server kept";
    EXPECT_EQ(post(port, "/in", R"({"n":3})", ""), 0) << "taken by the next run, nothing holds the server open";
    webhook_registry_stop(resource_id);
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace webhook_nodes_test
}  // namespace kx
