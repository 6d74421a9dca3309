// The web kinds' settings reading, run under the settings probe through the
// dispatcher: a node with usable settings reaches the end of its reading and sends
// nothing; a node whose settings no run can use refuses at its start, before that
// end, with the text a run gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/exec/settings_boundary.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"
#include "support/http_test_server.hpp"

namespace kx {
namespace web_settings_test {

using test::TestHttpServer;

struct Probed {
  NodeOutcome outcome;
  bool reached = false;
  std::vector<std::string> props;  // the keys read
};

// One node alone under the probe, with an ended input and an output nobody reads.
Probed probe(const std::string& type, Json props, Json resource = nullptr) {
  NodeCall call;
  call.ctx = test::node_context(type, "n", std::move(props));
  if (!resource.is_null()) call.ctx.spec["resource"] = std::move(resource);
  auto reading = std::make_shared<SettingsReading>();
  call.ctx.settings_probe = reading;
  call.node_type = type;
  call.inputs.emplace("input", test::ended_input({}));
  auto [tx, rx] = row_channel(1);
  call.outputs.emplace("output", std::move(tx));
  Probed probed{node_dispatch(std::move(call)), false, {}};
  probed.reached = reading->reached;
  for (const auto& [key, defaults] : reading->props) probed.props.push_back(key);
  return probed;
}

TEST(WebSettings, ReadInFullBeforeAnythingIsSentOrRefusedAtTheStart) {
  TestHttpServer server;
  const std::string url = server.url("/x");
  struct Case {
    const char* type;
    Json props;
    Json resource;
    const char* refusal;  // empty: the reading ends and the body stops there
  };
  const Case cases[] = {
      {"source_http", {{"url", url}}, nullptr, ""},
      {"source_http", {{"url", "/x"}}, {{"baseUrl", server.url()}, {"authType", "bearer"}, {"bearerToken", "t"}}, ""},
      {"http_request", {{"url", url}, {"method", "POST"}}, nullptr, ""},
      {"sink_http", {{"url", url}}, nullptr, ""},
      {"watchdog", {{"url", url}}, nullptr, ""},
      {"github_source", {{"owner", "kx"}}, {{"baseUrl", server.url()}, {"token", "t"}}, ""},
      {"github_source", {{"mode", "per_row"}}, {{"baseUrl", server.url()}}, ""},
      {"source_kafka", {{"restProxyUrl", url}, {"topics", "t"}}, nullptr, ""},
      {"sink_kafka", {{"restProxyUrl", url}}, nullptr, ""},
      {"webhook_responder", {{"port", 0}}, nullptr, ""},
      {"webhook_receiver", {{"port", 0}}, nullptr, ""},
      {"source_http", Json::object(), nullptr, "source_http n: URL not configured"},
      {"http_request", {{"url", url}, {"authType", "Bearer"}}, nullptr, "http_request n: authType 'Bearer' not recognized"},
      {"sink_http", {{"url", "/x"}}, {{"baseUrl", server.url()}, {"authType", "oauth2"}}, "sink_http n: authType 'oauth2' not recognized"},
      {"source_http", {{"url", url}, {"method", "GE T"}}, nullptr, "source_http n: invalid HTTP method: GE T"},
      {"watchdog", Json::object(), nullptr, "watchdog n: URL not configured"},
      {"watchdog", {{"url", url}, {"watchMode", "pulse"}}, nullptr, "watchdog n: unknown mode 'pulse'"},
      {"github_source", Json::object(), nullptr, "github_source n: owner missing"},
      {"github_source", {{"owner", "kx"}, {"entity", "issues"}}, nullptr, "github_source n: owner/repo missing"},
      {"source_kafka", {{"topics", "t"}}, nullptr,
       "source_kafka n: Kafka is not available in this version (the native protocol is not implemented and no REST "
       "Proxy is configured)"},
      {"source_kafka", {{"restProxyUrl", url}}, nullptr, "source_kafka n: no topic configured"},
      {"sink_kafka", Json::object(), nullptr,
       "sink_kafka n: Kafka is not available in this version (the native protocol is not implemented and no REST "
       "Proxy is configured)"},
      {"webhook_responder", {{"port", 70000}}, nullptr, "webhook_responder n: Invalid port: 70000 is not a TCP port"},
      {"webhook_receiver", {{"port", "70000"}}, nullptr,
       "webhook_receiver n: starting server \u2014 Invalid port: 70000 is not a TCP port"},
      {"webhook_receiver", {{"sigAlgo", "sha512"}}, nullptr,
       "webhook_receiver n: unsupported signature algorithm 'sha512' (use sha1 or sha256)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.props.dump());
    const Probed probed = probe(c.type, c.props, c.resource);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(probed.reached);
      EXPECT_TRUE(probed.outcome.has_value()) << probed.outcome.error();
    } else {
      EXPECT_FALSE(probed.reached);
      ASSERT_FALSE(probed.outcome.has_value());
      EXPECT_EQ(probed.outcome.error(), c.refusal);
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// The settings the Kafka nodes read, all of them (the designer's panels mark every
// other field as not used by the engine; the README names these).
TEST(WebSettings, TheKafkaNodesReadTheseSettingsOnly) {
  const Json proxy{{"restProxyUrl", "http://127.0.0.1:9"}, {"topics", "t"}};
  EXPECT_EQ(probe("source_kafka", proxy).props,
            (std::vector<std::string>{"groupId", "includeMetadata", "maxMessages", "offsetMode", "pollTimeout",
                                      "restProxyUrl", "topics", "valueFormat"}));
  EXPECT_EQ(probe("sink_kafka", proxy).props,
            (std::vector<std::string>{"keyType", "key_field", "restProxyUrl", "topic", "valueFormat"}));
}

}  // namespace web_settings_test
}  // namespace kx
