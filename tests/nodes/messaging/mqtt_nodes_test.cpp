// The MQTT source and sink through the dispatcher against the test Mosquitto:
// retained and live messages, the count limit, payload formats, refused logins and
// subscriptions (also when no message is taken), TLS, the three qualities of
// service, topics from a field, and the sixth failed row.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <sodium.h>

#include "connect/mqtt/mqtt_client.hpp"
#include "connect/tls/tls_trust.hpp"
#include "engine/values/value_text.hpp"
#include "nodes/dispatch_run.hpp"
#include "nodes/row_node_harness.hpp"
#include "support/test_services.hpp"

namespace kx {
namespace mqtt_nodes_test {

using namespace std::chrono_literals;
using test::dispatch_node;
using test::error_of;

std::string unique_topic(std::string_view base) { return fmt::format("{}/{:08x}", base, randombytes_random()); }

Json resource(const std::string& port, Json extra = Json::object()) {
  Json r{{"host", "127.0.0.1"}, {"port", port}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

std::unique_ptr<MqttClient> connected(const std::string& port) {
  MqttConnectionParams p{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)), "", {}, {}, 30, true, false, 5};
  auto client = MqttClient::create(*mqtt_options(p));
  EXPECT_TRUE(client.has_value());
  EXPECT_TRUE((*client)->connect().has_value());
  EXPECT_TRUE(mqtt_wait_connack(**client, 5).has_value());
  return std::move(*client);
}

void publish(MqttClient& c, const std::string& topic, const std::string& payload, bool retain) {
  auto mid = c.publish(topic, payload, 1, retain);
  ASSERT_TRUE(mid.has_value()) << mid.error();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (auto e = c.next_event(deadline))
    if (e->kind == MqttEvent::Kind::PubAck && e->mid == *mid) return;
  FAIL() << "no PUBACK";
}

TEST(MqttSource, RetainedThenLiveMessagesUpToMaxQueue) {
  KX_SERVICE_ENV(port, "KX_TEST_MQTT_PORT", "brokers");
  const std::string topic = unique_topic("kx/source");
  auto publisher = connected(port);
  publish(*publisher, topic + "/r", R"({"n":0})", true);
  auto run = std::async(std::launch::async, [&] {
    return dispatch_node("source_mqtt", "m1", {{"topic", topic + "/#"}, {"maxQueue", 3}, {"subscribeTimeout", 10000}},
                         resource(port));
  });
  for (int i = 1; i <= 100 && run.wait_for(50ms) != std::future_status::ready; ++i) {
    publish(*publisher, topic + "/live", fmt::format(R"({{"n":{}}})", i), false);
  }
  test::DispatchRun result = run.get();
  publish(*publisher, topic + "/r", "", true);  // clears the retained message
  ASSERT_TRUE(result.outcome.has_value()) << error_of(result);
  ASSERT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(test::render_row(result.rows[0]),
            fmt::format(R"(topic=String:{}/r,payload=Json:{{"n":0}},qos=Int:1,retain=Bool:true,received_at=String:{})",
                        topic, value_to_text(*row_get(result.rows[0], "received_at"))));
  EXPECT_EQ(value_to_text(*row_get(result.rows[1], "retain")), "false");
  EXPECT_EQ(result.outcome->rows_out, 3u);
}

// The resource's QoS is the subscription's unless the node sets its own: a message
// retained at QoS 1 arrives at the lower of the two.
TEST(MqttSource, QosOfTheResourceUnlessTheNodeSetsOne) {
  KX_SERVICE_ENV(port, "KX_TEST_MQTT_PORT", "brokers");
  auto publisher = connected(port);
  struct Case {
    Json props;
    const char* resource_qos;
    const char* qos;
  } cases[] = {
      {Json::object(), "0", "Int:0"},
      {Json::object(), "", "Int:1"},
      {{{"qos", "2"}}, "0", "Int:1"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.props.dump() + " resource " + c.resource_qos);
    const std::string topic = unique_topic("kx/qos");
    publish(*publisher, topic, "x", true);
    c.props["topic"] = topic;
    c.props["maxQueue"] = 1;
    auto run = dispatch_node("source_mqtt", "m6", c.props, resource(port, {{"qos", c.resource_qos}}));
    publish(*publisher, topic, "", true);
    ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
    ASSERT_EQ(run.rows.size(), 1u);
    EXPECT_NE(test::render_row(run.rows[0]).find(std::string("qos=") + c.qos), std::string::npos)
        << test::render_row(run.rows[0]);
  }
}

TEST(MqttSource, PayloadFormats) {
  KX_SERVICE_ENV(port, "KX_TEST_MQTT_PORT", "brokers");
  auto publisher = connected(port);
  struct Case {
    std::string format;
    std::string payload;
    std::string want;
  } cases[] = {
      {"json", R"({"a":1})", R"(Json:{"a":1})"},
      {"json", "hello", "String:hello"},
      {"text", R"({"a":1})", R"(String:{"a":1})"},
      {"bytes", "\xff\x01{", "String:/wF7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.payload);
    const std::string topic = unique_topic("kx/format");
    publish(*publisher, topic, c.payload, true);
    auto run = dispatch_node("source_mqtt", "m2", {{"topic", topic}, {"maxQueue", 1}, {"payloadFormat", c.format}},
                             resource(port));
    publish(*publisher, topic, "", true);
    ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
    ASSERT_EQ(run.rows.size(), 1u);
    EXPECT_EQ(test::render_row(run.rows[0]).find("payload=" + c.want) != std::string::npos, true)
        << test::render_row(run.rows[0]);
  }
}

TEST(MqttSource, LoginSubscriptionAndTls) {
  KX_SERVICE_ENV(auth_port, "KX_TEST_MQTT_AUTH_PORT", "brokers");
  KX_SERVICE_ENV(acl_port, "KX_TEST_MQTT_ACL_PORT", "brokers");
  KX_SERVICE_ENV(tls_port, "KX_TEST_MQTT_TLS_PORT", "brokers");
  KX_SERVICE_ENV(user, "KX_TEST_MQTT_USER", "brokers");
  KX_SERVICE_ENV(password, "KX_TEST_MQTT_PASSWORD", "brokers");
  KX_SERVICE_ENV(ca, "KX_TEST_CA_FILE", "brokers");
  KX_SERVICE_ENV(untrusted, "KX_TEST_UNTRUSTED_CA_FILE", "brokers");
  struct Case {
    const char* name;
    Json resource;
    std::string topic;
    std::string ca;
    std::string error;  // empty: success
  } cases[] = {
      {"wrong password", resource(auth_port, {{"username", user}, {"password", "nope"}}), "kx/x", ca,
       "source_mqtt m3: MQTT connection failed: Connection Refused: not authorised."},
      {"refused subscription", resource(acl_port, {{"username", user}, {"password", password}}), "secret/x", ca,
       "source_mqtt m3: MQTT subscribe refused"},
      {"allowed subscription", resource(acl_port, {{"username", user}, {"password", password}}), "data/x", ca, ""},
      {"TLS", resource(tls_port, {{"useTls", "true"}}), "kx/x", ca, ""},
      {"TLS with a CA not trusted", resource(tls_port, {{"scheme", "mqtts"}}), "kx/x", untrusted,
       "source_mqtt m3: MQTT connection failed:"},
      {"no resource", nullptr, "kx/x", ca,
       "source_mqtt m3: no MQTT resource configured (select a broker in the node panel)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tls_set_ca_file_override(c.ca);
    auto run = dispatch_node("source_mqtt", "m3", {{"topic", c.topic}, {"subscribeTimeout", 300}}, c.resource);
    if (c.error.empty()) {
      EXPECT_TRUE(run.outcome.has_value()) << error_of(run);
    } else {
      EXPECT_TRUE(error_of(run).starts_with(c.error)) << error_of(run);
      EXPECT_EQ(test::events_of<NodeFailed>(run.run_id).size(), 1u);
    }
  }
  tls_set_ca_file_override("");
}

// maxQueue 0 takes no message but still subscribes: a refused subscription fails the
// node, an allowed one ends at the broker's SUBACK with no rows.
TEST(MqttSource, MaxQueueZeroSubscribesAndChecksTheSubAck) {
  KX_SERVICE_ENV(acl_port, "KX_TEST_MQTT_ACL_PORT", "brokers");
  KX_SERVICE_ENV(user, "KX_TEST_MQTT_USER", "brokers");
  KX_SERVICE_ENV(password, "KX_TEST_MQTT_PASSWORD", "brokers");
  KX_SERVICE_ENV(log, "KX_TEST_MQTT_LOG", "brokers");
  const Json login = resource(acl_port, {{"username", user}, {"password", password}});
  struct Case {
    std::string topic;
    std::string error;  // empty: success
  } cases[] = {
      {unique_topic("secret/zero"), "source_mqtt m5: MQTT subscribe refused"},
      {unique_topic("data/zero"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    auto run = dispatch_node("source_mqtt", "m5", {{"topic", c.topic}, {"maxQueue", 0}, {"subscribeTimeout", 10000}},
                             login);
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(run), c.error);
      continue;
    }
    ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
    EXPECT_EQ(run.outcome->rows_out, 0u);
    EXPECT_LT(run.outcome->elapsed_ms, 10000u) << "ends at the SUBACK, not with the window";
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find(" " + c.topic), std::string::npos) << "the broker logs every subscription";
  }
}

TEST(MqttSink, QualitiesOfServiceAndTopicField) {
  KX_SERVICE_ENV(port, "KX_TEST_MQTT_PORT", "brokers");
  const std::string base = unique_topic("kx/sink");
  auto collector = connected(port);
  auto mid = collector->subscribe(base + "/#", 2);
  ASSERT_TRUE(mid.has_value());
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (auto e = collector->next_event(until))
    if (e->kind == MqttEvent::Kind::SubAck) break;
  for (int qos : {0, 1, 2}) {
    SCOPED_TRACE(qos);
    std::vector<Row> rows{test::text_row({{"to", Value(fmt::format("{}/q{}", base, qos))}, {"n", Value(std::int64_t{qos})}}),
                          test::text_row({{"n", Value(std::int64_t{9})}})};
    auto run = dispatch_node("sink_mqtt", "s1", {{"topic", base + "/default"}, {"topicField", "to"}, {"qos", qos}},
                             resource(port), rows);
    ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
    EXPECT_EQ(run.outcome->rows_out, 2u);
    ASSERT_EQ(run.rows.size(), 1u);
    EXPECT_EQ(value_to_text(*row_get(run.rows[0], "_mqtt_published")), "2");
    EXPECT_EQ(value_to_text(*row_get(run.rows[0], "_mqtt_errors")), "0");
  }
  std::map<std::string, std::string> got;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (got.size() < 6) {
    auto e = collector->next_event(deadline);
    if (!e) break;
    if (e->kind == MqttEvent::Kind::Publish) got[fmt::format("{}#{}", e->topic.substr(base.size()), e->qos)] += e->payload;
  }
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"/q0#0", fmt::format(R"({{"n":0,"to":"{}/q0"}})", base)},
                     {"/q1#1", fmt::format(R"({{"n":1,"to":"{}/q1"}})", base)},
                     {"/q2#2", fmt::format(R"({{"n":2,"to":"{}/q2"}})", base)},
                     {"/default#0", R"({"n":9})"},
                     {"/default#1", R"({"n":9})"},
                     {"/default#2", R"({"n":9})"},
                 }));
}

TEST(MqttSink, SixthFailedRowFailsTheNode) {
  KX_SERVICE_ENV(port, "KX_TEST_MQTT_AUTH_PORT", "brokers");
  for (std::size_t count : {5u, 6u}) {
    SCOPED_TRACE(count);
    std::vector<Row> rows(count, test::text_row({{"n", Value(std::int64_t{1})}}));
    auto run = dispatch_node("sink_mqtt", "s2", {{"topic", "kx/denied"}}, resource(port), rows);
    if (count == 5) {
      ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
      EXPECT_EQ(run.outcome->rows_rejected, 5u);
    } else {
      EXPECT_EQ(error_of(run), "sink_mqtt s2: too many publish errors (6)");
    }
  }
}

}  // namespace mqtt_nodes_test
}  // namespace kx
