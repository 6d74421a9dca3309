// What a broker source consumes when the sink behind it fails, against the test
// brokers: ActiveMQ in client acknowledgement mode acknowledges nothing, so the
// next consumer gets the messages again; MQTT at QoS 1 with a persistent session
// keeps what it took in the intake journal, so the next run on that client id and
// subscription writes it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <fmt/format.h>
#include <sodium.h>

#include "engine/values/value_text.hpp"
#include "nodes/dispatch_run.hpp"
#include "nodes/lane_plan_harness.hpp"
#include "support/temp_folder.hpp"
#include "support/test_services.hpp"

namespace kx {
namespace broker_intake_test {

using test::dispatch_node;
using test::error_of;

std::vector<Row> numbered(int count) { return test::numbered_n_rows(count); }

// source -> a File Output whose path is a folder, so the sink fails at its end.
test::LaneRun into_a_failing_sink(const std::string& run, const std::string& type, Json props, Json resource,
                                  const std::filesystem::path& folder) {
  return test::LaneBuilder(run)
      .node("src", type, Json::object(), std::move(props))
      .connection("src", std::move(resource))
      .node("out", "sink_file", Json::object(), {{"path", folder.string()}, {"format", "jsonl"}})
      .edge("src", "out")
      .run();
}

TEST(BrokerIntake, ActiveMqMessagesOfAFailedRunComeBackInClientMode) {
  KX_SERVICE_ENV(port, "KX_TEST_STOMP_PORT", "brokers");
  KX_SERVICE_ENV(user, "KX_TEST_STOMP_USER", "brokers");
  KX_SERVICE_ENV(password, "KX_TEST_STOMP_PASSWORD", "brokers");
  const Json broker{{"host", "127.0.0.1"}, {"port", port}, {"username", user}, {"password", password}};
  const test::TempFolder folder;
  for (const char* mode : {"client"}) {
    const std::string queue = fmt::format("kx.intake.{:08x}", randombytes_random());
    ASSERT_TRUE(dispatch_node("sink_activemq", "p", {{"destination", queue}}, broker, numbered(3)).outcome.has_value());
    const Json props{{"destination", queue}, {"ackMode", mode}, {"receiveTimeout", 1500}};
    auto failed = into_a_failing_sink(fmt::format("amq-intake-{}", mode), "source_activemq", props, broker, folder.path);
    ASSERT_FALSE(failed.outcome.has_value());
    auto next = dispatch_node("source_activemq", "c", props, broker);
    ASSERT_TRUE(next.outcome.has_value()) << error_of(next);
    EXPECT_EQ(next.rows.size(), 3u);
  }
}

TEST(BrokerIntake, MqttMessagesOfAFailedRunAreWrittenByTheNextRunFromTheJournal) {
  KX_SERVICE_ENV(port, "KX_TEST_MQTT_PORT", "brokers");
  const test::TempFolder folder;
  const std::string topic = fmt::format("kx/intake/{:08x}", randombytes_random());
  const Json broker{{"host", "127.0.0.1"}, {"port", port}, {"clientId", "kx-intake-" + topic.substr(10)},
                    {"cleanSession", "false"}, {"qos", "1"}};
  // The session first, so that the broker keeps what is published meanwhile.
  auto session = dispatch_node("source_mqtt", "m", {{"topic", topic}, {"maxQueue", 0}}, broker);
  ASSERT_TRUE(session.outcome.has_value()) << error_of(session);
  ASSERT_TRUE(dispatch_node("sink_mqtt", "p", {{"topic", topic}, {"qos", "1"}}, Json{{"host", "127.0.0.1"}, {"port", port}},
                            numbered(3))
                  .outcome.has_value());
  const Json props{{"topic", topic}, {"maxQueue", 3}, {"subscribeTimeout", 5000}};
  auto failed = into_a_failing_sink("mqtt-intake", "source_mqtt", props, broker, folder.path);
  ASSERT_FALSE(failed.outcome.has_value());

  auto next = dispatch_node("source_mqtt", "m", {{"topic", topic}, {"maxQueue", 3}, {"subscribeTimeout", 1000}}, broker);
  ASSERT_TRUE(next.outcome.has_value()) << error_of(next);
  std::set<std::string> payloads;
  for (const Row& row : next.rows) payloads.insert(value_to_text(*row_get(row, "payload")));
  EXPECT_EQ(payloads, (std::set<std::string>{R"({"n":1})", R"({"n":2})", R"({"n":3})"}));
  auto after = dispatch_node("source_mqtt", "m", {{"topic", topic}, {"maxQueue", 3}, {"subscribeTimeout", 500}}, broker);
  ASSERT_TRUE(after.outcome.has_value()) << error_of(after);
  EXPECT_TRUE(after.rows.empty()) << "written once";
}

}  // namespace broker_intake_test
}  // namespace kx
