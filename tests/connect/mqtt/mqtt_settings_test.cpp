// The MQTT connection settings of a node, the client options made from them, and
// a peer that accepts the connection but never answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/free_port.hpp"
#include "connect/mqtt/mqtt_client.hpp"
#include "connect/mqtt/mqtt_connection.hpp"

namespace kx {
namespace mqtt_settings_test {

// Runs the props and the resource through build_node_spec before mqtt_connection reads them. A
// null resource leaves the key out of the spec, while an empty object puts it in. The built spec
// is dereferenced unchecked, so a case must be one that builds.
MqttConnectionParams read(Json props, Json resource) {
  Json spec{{"props", std::move(props)}};
  if (!resource.is_null()) spec["resource"] = std::move(resource);
  return mqtt_connection(*build_node_spec(spec));
}

TEST(MqttConnection, ResourceFirstThenNodeThenDefaults) {
  struct Case {
    const char* name;
    Json props;
    Json resource;
    std::string host;
    std::uint16_t port;
    bool tls;
  } cases[] = {
      {"defaults", Json::object(), Json::object(), "localhost", 1883, false},
      {"useTls on picks 8883", Json::object(), {{"useTls", "true"}, {"broker", "b"}}, "b", 8883, true},
      {"scheme mqtts", Json::object(), {{"scheme", "mqtts"}}, "localhost", 8883, true},
      {"useTls off wins over the scheme", Json::object(), {{"useTls", "false"}, {"scheme", "mqtts"}}, "localhost", 1883,
       false},
      {"resource port 0 falls back to the node's", {{"port", "1884"}}, {{"port", "0"}}, "localhost", 1884, false},
      {"node port 0 is taken", {{"port", "0"}, {"host", "h"}}, Json::object(), "h", 0, false},
  };
  // The port follows the TLS choice unless one is given: 1883 without TLS, 8883 with it. Port "0"
  // means two things: in the resource it counts as not set, so the node's "1884" is used, but in
  // the node it is taken as 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MqttConnectionParams p = read(c.props, c.resource);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.use_tls, c.tls);
  }
  // The upper-case "FALSE" is not read as false, so clean_session stays true; the table's
  // lower-case "false" for useTls is recognised.
  const MqttConnectionParams a = read(Json::object(), {{"user", "u"}, {"cleanSession", "FALSE"}});
  const MqttConnectionParams b = read(Json::object(), Json::object());
  EXPECT_EQ(a.username, std::optional<std::string>("u"));
  EXPECT_FALSE(a.password.has_value());
  EXPECT_TRUE(a.clean_session);
  EXPECT_TRUE(a.client_id.starts_with("kestrel_"));
  EXPECT_NE(a.client_id, b.client_id) << "default client ids never collide";
}

TEST(MqttOptions, CredentialsKeepAliveAndPersistentSessions) {
  // The members are filled by position, so a new or moved member of MqttConnectionParams shifts
  // these values. The keep-alive of 70000 is cut to 65535 and the later 2 is raised to 5.
  MqttConnectionParams p{"h", 1883, "id", "user", std::nullopt, 70000, true, false, 10};
  auto o = mqtt_options(p);
  ASSERT_TRUE(o.has_value());
  EXPECT_FALSE(o->credentials.has_value()) << "a user without a password sends no credentials";
  EXPECT_EQ(o->keep_alive, 65535);
  // Empty is not the same as absent: two empty strings still make a credentials pair, whereas the
  // missing password above dropped the user as well.
  p.username = "";
  p.password = "";
  p.keep_alive = 2;
  o = mqtt_options(p);
  EXPECT_EQ(o->credentials, (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(o->keep_alive, 5);
  p.clean_session = false;
  p.client_id = "";
  EXPECT_EQ(mqtt_options(p).error(), "MQTT: clean session off needs a client id");
}

TEST(MqttClient, SilentPeerAndOversizedPublish) {
  std::uint16_t port = 0;
  // The listener writes its port into the variable, so the parameters can only be built after this
  // call.
  const int fd = test::silent_loopback_listener(port);
  MqttConnectionParams p{"127.0.0.1", port, "silent", {}, {}, 0, true, false, 0};
  auto client = MqttClient::create(*mqtt_options(p));
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE((*client)->connect().has_value());
  // A wait of 0 is reported as 1 s, the shortest wait shown here.
  EXPECT_EQ(mqtt_wait_connack(**client, 0).error(), "MQTT: no answer from the broker within 1 s");
  // The payload alone has kMqttMaxPacket bytes, so topic and header push the packet over the
  // limit.
  EXPECT_EQ((*client)->publish("t", std::string(kMqttMaxPacket, 'x'), 1, false).error(),
            "packet larger than 10240 bytes");
  ::close(fd);
}

}  // namespace mqtt_settings_test
}  // namespace kx
