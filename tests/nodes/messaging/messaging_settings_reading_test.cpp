// The settings reading of the ActiveMQ and MQTT kinds, as the settings probe sees it:
// every body reads its props and its broker (resource or own settings) with the
// defaults the run applies, refuses bad settings before the end of that reading, and
// under the probe stops there, connecting to nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodes/settings_probe_run.hpp"
#include "support/free_port.hpp"

namespace kx {
namespace messaging_settings_reading_test {

using Defaults = std::vector<std::string>;
using test::read_defaults;

struct Expect {
  const char* key;
  Defaults defaults;
};

struct Case {
  const char* name;
  const char* type;
  Json spec;
  std::vector<std::string> inputs;
  std::string refusal;           // empty: the reading ends at the boundary
  std::vector<Expect> props;     // props read, with their defaults
  std::vector<Expect> resource;  // resource keys read
};

TEST(MessagingSettingsReading, BrokerAndMessageSettingsBeforeTheBoundary) {
  // A port where nothing listens: a body that connected would fail with the connection's text.
  const std::string closed = std::to_string(test::unused_loopback_port());
  const Json amq{{"host", "127.0.0.1"}, {"port", closed}};
  const Json mqtt_resource{{"broker", "127.0.0.1"}, {"port", closed}, {"qos", "0"}};
  const Case cases[] = {
      {"ActiveMQ sink",
       "sink_activemq",
       Json{{"props", amq}},
       {"input"},
       "",
       {{"host", {"localhost"}},
        {"port", {"61613"}},
        {"username", {"admin"}},
        {"vhost", {"/"}},
        {"tls", {"false"}},
        {"destination", {"pipeline.output"}},
        {"priority", {"4"}}},
       {}},
      {"ActiveMQ source",
       "source_activemq",
       Json{{"props", amq}},
       {},
       "",
       {{"host", {"localhost"}},
        {"port", {"61613"}},
        {"password", {""}},
        {"destination", {"pipeline.input"}},
        {"receiveTimeout", {"5000"}}},
       {}},
      {"ActiveMQ sink, another protocol",
       "sink_activemq",
       Json{{"props", {{"protocol", "amqp"}}}},
       {"input"},
       "ActiveMQ Producer: protocol 'amqp' is not supported \u2014 use STOMP (port 61613)",
       {},
       {}},
      {"ActiveMQ source, another protocol",
       "source_activemq",
       Json{{"props", {{"protocol", "openwire"}}}},
       {},
       "ActiveMQ Consumer: protocol 'openwire' is not supported \u2014 use STOMP (port 61613)",
       {},
       {}},
      {"MQTT source on a resource",
       "source_mqtt",
       Json{{"props", Json::object()}, {"resource", mqtt_resource}},
       {},
       "",
       {{"topic", {"sensor/+/data"}},
        {"qos", {"0"}},
        {"host", {"localhost"}},
        {"username", {""}},
        {"scheme", {"mqtt"}},
        {"port", {"1883"}},
        {"keepAlive", {"60"}},
        {"connectTimeout", {"10"}},
        {"subscribeTimeout", {"5000"}}},
       {{"broker", {""}}, {"port", {"0"}}, {"qos", {"1"}}}},
      {"MQTT sink on a TLS resource",
       "sink_mqtt",
       Json{{"props", Json::object()},
            {"resource", {{"broker", "127.0.0.1"}, {"port", closed}, {"useTls", "true"}}}},
       {"input"},
       "",
       {{"topic", {"pipeline/output"}}, {"qos", {"1"}}, {"port", {"8883"}}},
       {{"useTls", {""}}}},
      {"MQTT source without a resource",
       "source_mqtt",
       Json{{"props", Json::object()}},
       {},
       "source_mqtt n1: no MQTT resource configured (select a broker in the node panel)",
       {},
       {}},
      {"MQTT sink without a resource",
       "sink_mqtt",
       Json{{"props", Json::object()}},
       {"input"},
       "sink_mqtt n1: no MQTT resource configured (select a broker in the node panel)",
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = test::probe_node(c.type, c.spec, Json(), c.inputs);
    if (!test::probe_ended(run, c.refusal)) continue;
    for (const Expect& e : c.props) EXPECT_EQ(read_defaults(run.reading.props, e.key), e.defaults) << e.key;
    for (const Expect& e : c.resource)
      EXPECT_EQ(read_defaults(run.reading.resource, e.key), e.defaults) << e.key;
  }
}

}  // namespace messaging_settings_reading_test
}  // namespace kx
