// A stop node ends every node of its lane that is still waiting: a retry pause, a
// listen window, a broker's collection window, a directory watch, a local and a
// remote command, a database statement and an HTTP transfer, each with deadlines of
// 30 s or more, against the test servers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "engine/exec/lane_executor.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"
#include "support/free_port.hpp"
#include "support/http_test_server.hpp"
#include "support/process_alive.hpp"
#include "support/ssh_server.hpp"
#include "support/ssh_test_home.hpp"
#include "support/temp_folder.hpp"
#include "support/test_services.hpp"

namespace kx {
namespace lane_stop_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

NodePlan plan_node(const std::string& id, const std::string& type, Json props, Json envelope = Json::object()) {
  Json spec = std::move(envelope);
  spec["props"] = std::move(props);
  Json config = spec.contains("config") ? spec["config"] : Json::object();
  return NodePlan{id, type, id, std::move(config), std::move(spec)};
}

bool logged(const std::string& run_id, std::string_view start) {
  for (const std::string& m : test::log_messages(run_id))
    if (m.starts_with(start)) return true;
  return false;
}

TEST(LaneStop, StopNodeEndsEveryWaitingNodeOfItsLane) {
  KX_SSH_TEST_SERVER(ssh);
  KX_SERVICE_ENV(mqtt_port, "KX_TEST_MQTT_PORT", "brokers");
  KX_SERVICE_ENV(pg_host, "KX_TEST_PG_HOST", "db");
  const test::SshTestHome home(ssh.known_hosts);
  test::TestHttpServer unavailable([](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  const test::SilentListener silent;
  const test::TempFolder watched;
  const std::string shell_sleep = "47.25";
  const std::string ssh_sleep = "47.5";
  auto pg = [](const char* part) { return *test_services::env((std::string("KX_TEST_PG_") + part).c_str()); };

  LanePlan lane;
  lane.lane_id = "lane-stop-all";
  lane.nodes = {
      plan_node("feed", "bridge_in", Json::object(), {{"config", {{"bridge_id", "feed"}}}}),
      plan_node("st", "stop", {{"message", "enough"}}),
      plan_node("retry", "source_http", {{"url", unavailable.url("/down")}},
                {{"config", {{"advanced", {{"onError", "retry_handler"}, {"retryCount", 1}, {"retryDelaySec", 40}}}}}}),
      plan_node("hook", "webhook_receiver", {{"port", test::unused_loopback_port()}, {"listenSec", 40}}),
      plan_node("mqtt", "source_mqtt", {{"topic", "kx/lane-stop/" + test::unique_run_id("t")}, {"subscribeTimeout", 40000}},
                {{"resource", {{"host", "127.0.0.1"}, {"port", mqtt_port}}}}),
      plan_node("watch", "dir_watcher", {{"mode", "watch"}, {"directory", watched.path.string()}, {"watchTimeoutSec", 40}}),
      plan_node("shell", "shell_exec", {{"command", "sleep " + shell_sleep}}),
      plan_node("ssh", "ssh_exec", {{"command", "sleep " + ssh_sleep}},
                {{"resource", {{"host", ssh.host}, {"port", ssh.port}, {"user", ssh.user}, {"authType", "key"},
                               {"keyPath", ssh.key_file}}}}),
      plan_node("db", "source_db", {{"query", "SELECT pg_sleep(40)"}},
                {{"config", {{"queryCompiled", {{"sql", "SELECT pg_sleep(40)"}, {"binds", Json::array()}}}}},
                 {"resourceId", "pg"},
                 {"resource", {{"dialect", "postgresql"}, {"host", pg_host}, {"port", pg("PORT")}, {"user", pg("USER")},
                               {"password", pg("PASSWORD")}, {"database", pg("DATABASE")}}}}),
      plan_node("http", "source_http", {{"url", fmt::format("http://127.0.0.1:{}/slow", silent.port)}, {"timeout", 40}}),
  };
  // Every waiting node has somewhere to send its rows: a bridge the test holds.
  lane.nodes.push_back(plan_node("out", "bridge_out", Json::object(), {{"config", {{"bridge_id", "out"}}}}));
  lane.edges = {EdgePlan{"feed-st", "feed", "output", "st", "input"}};
  for (const char* id : {"retry", "hook", "mqtt", "watch", "shell", "ssh", "db", "http"})
    lane.edges.push_back(EdgePlan{std::string(id) + "-out", id, "output", "out", "input"});
  auto [senders, receivers] = bridge_channels_new({BridgePlan{"feed", "outside", "x", lane.lane_id, "feed"},
                                                   BridgePlan{"out", lane.lane_id, "out", "outside", "y"}});
  BridgeSendEnd& feed = senders.at("feed");
  BridgeSenders lane_senders;
  lane_senders.emplace("out", std::move(senders.at("out")));
  const BridgeReceiveEnd held_out = std::move(receivers.at("out"));
  receivers.erase("out");

  const std::string run_id = test::unique_run_id("lane-stop-all");
  LaneOutcome outcome;
  std::optional<Clock::time_point> ended;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    outcome = execute_lane(run_id, lane, std::move(lane_senders), std::move(receivers), StopSignal(), &node_dispatch);
    ended = Clock::now();
    done = true;
  });
  // The row goes to the stop node once the waits are under way; the feed stays open.
  const auto ready_by = Clock::now() + 15s;
  while (Clock::now() < ready_by && !(logged(run_id, "Webhook Receiver: listening on") &&
                                      logged(run_id, "Attempt failed:") && logged(run_id, "SSH [") &&
                                      test::processes_running({"sleep", ssh_sleep}) == 1))
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(300ms);
  const auto stopped_at = Clock::now();
  send_rows(feed.rows, {test::text_row({{"i", Value(std::int64_t{1})}})});
  // Without the stop reaching them the nodes run to their own deadlines; the feed is
  // closed after a while so that the lane can end at all.
  const auto give_up = Clock::now() + 15s;
  while (!done && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
  feed.completion.fire();
  feed.rows = RowSender();
  runner.join();

  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_LT(*ended - stopped_at, 2s);
  EXPECT_TRUE(logged(run_id, "Deliberate stop: interrupted 10 nodes still running"))
      << fmt::format("{}", fmt::join(test::log_messages(run_id), "\n"));
  std::set<std::string> interrupted;
  for (const NodeInterrupted& e : test::events_of<NodeInterrupted>(run_id)) {
    EXPECT_EQ(e.reason, "deliberate stop: enough");
    interrupted.insert(e.node_id);
  }
  EXPECT_EQ(interrupted,
            (std::set<std::string>{"feed", "retry", "hook", "mqtt", "watch", "shell", "ssh", "db", "http", "out"}));
  // Nothing started by the lane runs on, here or on the SSH server.
  const auto gone_by = Clock::now() + 5s;
  while (Clock::now() < gone_by &&
         test::processes_running({"sleep", ssh_sleep}) + test::processes_running({"sleep", shell_sleep}) > 0)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(test::processes_running({"sleep", ssh_sleep}), 0);
  EXPECT_EQ(test::processes_running({"sleep", shell_sleep}), 0);
}

}  // namespace lane_stop_test
}  // namespace kx
