// The broker commands through the dispatcher against the test Mosquitto and
// ActiveMQ: what is published comes back in the message records, a password given
// as a secret reference is expanded, a count leaves the rest queued, refusals
// answer with the client's error texts, a STOMP 1.0 session takes no line break
// in a header, and TLS trusts the system's store.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sodium.h>

#include "commands_test_util.hpp"
#include "connect/mqtt/mqtt_publish_message.hpp"
#include "connect/tls/tls_trust.hpp"
#include "support/free_port.hpp"
#include "support/stomp10_peer.hpp"
#include "support/system_trust.hpp"
#include "support/test_services.hpp"

namespace kx {
namespace broker_commands_test {

// Retained messages and queued bodies stay in the broker after a test ends, so a fixed name could
// meet those of an earlier run. The random 32-bit number is written as 8 hex digits, as in
// "kx-mqtt-0000002a".
std::string unique_name(std::string_view base) { return fmt::format("kx-{}-{:08x}", base, randombytes_random()); }

// The keys come in the order the object yields them, so comparing them with a list checks the
// order of the fields as well as their names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// A reply that succeeds (empty `error`) or fails with a text beginning with `error`.
void expect_outcome(const char* name, const CommandReply& reply, const std::string& error) {
  // The text after << is evaluated only when the check fails, which is when the reply does hold an
  // error to read.
  if (error.empty()) {
    EXPECT_TRUE(reply.has_value()) << name << ": " << reply.error();
  } else {
    // A failed ASSERT leaves this helper and not the test, so a reply without an error is not read
    // below and the caller goes on to its next case.
    ASSERT_FALSE(reply.has_value()) << name;
    // Only the beginning is compared, so the cases need not spell out the rest of the text.
    EXPECT_TRUE(reply.error().starts_with(error)) << name << ": " << reply.error();
  }
}

// The port comes from the environment as text and is sent as a number. The defaults pair an empty
// client id with a clean session; a case that turns clean_session off without giving an id gets
// the refusal that MqttConnectionTestsAndRefusals expects.
Json mqtt_connection(const std::string& port, Json overrides = Json::object()) {
  Json c{{"host", "127.0.0.1"}, {"port", std::stoi(port)}, {"client_id", ""},  {"keep_alive", 30},
         {"clean_session", true}, {"use_tls", false},        {"connect_timeout", 5}};
  // Each key in overrides replaces the default of that name, and a new key, such as username, is
  // added.
  c.update(overrides);
  return c;
}

// The messages are published before anyone subscribes. They reach the later subscriber only
// because they are retained; with retain off the broker would have dropped them.
TEST(BrokerCommands, MqttMessagesComeBackAsRecordsInArrivalOrder) {
  KX_SERVICE_ENV(port, "KX_TEST_MQTT_PORT", "brokers");
  const std::string prefix = unique_name("mqtt");
  // Retained at each QoS the command maps (3 counts as 1), then one payload that is not UTF-8.
  for (int qos : {0, 1, 2, 3}) {
    auto r = invoke_command("mqtt_publish", {{"request",
                                              {{"connection", mqtt_connection(port)},
                                               {"topic", fmt::format("{}/q{}", prefix, qos)},
                                               {"payload", fmt::format("é{}", qos)},
                                               {"qos", qos},
                                               {"retain", true}}}});
    // Stops at the first failed publish, since the lookups by topic further down need every
    // message to be there.
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
  }
  // The byte 0xff occurs nowhere in valid UTF-8, so this payload does not go through the JSON
  // arguments of the command but straight to the client function.
  MqttConnectionParams raw{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)), "", {}, {}, 30, true, false, 5};
  ASSERT_TRUE(mqtt_publish_message({raw, prefix + "/raw", std::string("a\xff", 2), 1, true}));

  // The "#" wildcard takes in the four q topics and the raw one, which make up the 5 of
  // max_messages. The subscription asks for QoS 2 because a broker delivers at the lower of the
  // published and the subscribed QoS: with 1 here, the q2 message would arrive as 1 and fail its
  // check.
  auto got = invoke_command("mqtt_subscribe", {{"request",
                                                {{"connection", mqtt_connection(port)},
                                                 {"topic", prefix + "/#"},
                                                 {"qos", 2},
                                                 {"timeout_ms", 5000},
                                                 {"max_messages", 5}}}});
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 5u) << got->dump();
  // Looking the records up by topic keeps the checks below free of the order in which the broker
  // sends its retained messages.
  std::map<std::string, Json> by_topic;
  for (const Json& m : *got) by_topic[m.at("topic").get<std::string>()] = m;
  EXPECT_EQ(keys_of(got->at(0)), (std::vector<std::string>{"topic", "payload", "qos", "retain", "received_at"}));
  for (int qos : {0, 1, 2, 3}) {
    const Json& m = by_topic.at(fmt::format("{}/q{}", prefix, qos));
    EXPECT_EQ(m.at("payload"), fmt::format("é{}", qos));
    // The message published with qos 3 must come back as 1; 0, 1 and 2 come back unchanged.
    EXPECT_EQ(m.at("qos"), qos == 3 ? 1 : qos);
    // A broker sets this flag on a message it delivers from its retained store to a new
    // subscription.
    EXPECT_EQ(m.at("retain"), true);
  }
  // The invalid byte becomes U+FFFD, which is EF BF BD in UTF-8: 2 bytes went in and 4 come out.
  EXPECT_EQ(by_topic.at(prefix + "/raw").at("payload"), "a\xEF\xBF\xBD");
}

// Every case goes through mqtt_subscribe. Those with a count of 0 are decided by the connection
// alone, so they test the login, the address and the session settings without any message.
TEST(BrokerCommands, MqttConnectionTestsAndRefusals) {
  KX_SERVICE_ENV(port, "KX_TEST_MQTT_PORT", "brokers");
  KX_SERVICE_ENV(auth_port, "KX_TEST_MQTT_AUTH_PORT", "brokers");
  KX_SERVICE_ENV(acl_port, "KX_TEST_MQTT_ACL_PORT", "brokers");
  KX_SERVICE_ENV(user, "KX_TEST_MQTT_USER", "brokers");
  KX_SERVICE_ENV(refused, "KX_TEST_MQTT_ACL_REFUSED", "brokers");
  // The password is the reference itself, not its value, so the login works only if the command
  // expands it.
  const Json secret_login{{"username", user}, {"password", "${KX_TEST_MQTT_PASSWORD}"}};
  struct Case {
    const char* name;
    Json connection;
    std::string topic;
    std::uint64_t max_messages;
    std::string error;  // prefix; empty: answers an empty list
  };
  // The quiet topic has a fresh name so that no retained message can end its wait early. The
  // refused topic asks for 1 message, because the refusal it expects answers the subscription and
  // not the login.
  const Case cases[] = {
      {"count 0 answers after the CONNACK", mqtt_connection(port), "a/b", 0, ""},
      {"the window passes without a message", mqtt_connection(port), unique_name("quiet"), 1, ""},
      {"password from a secret reference", mqtt_connection(auth_port, secret_login), "a/b", 0, ""},
      {"wrong password", mqtt_connection(auth_port, {{"username", user}, {"password", "wrong"}}), "a/b", 0,
       "MQTT connection failed: "},
      {"no password: no credentials sent", mqtt_connection(auth_port, {{"username", user}}), "a/b", 0,
       "MQTT connection failed: "},
      {"refused subscription", mqtt_connection(acl_port, secret_login), refused, 1, "MQTT subscribe refused"},
      {"nothing listening", mqtt_connection(std::to_string(test::unused_loopback_port())), "a/b", 0,
       "MQTT connection failed: "},
      {"persistent session without id", mqtt_connection(port, {{"clean_session", false}}), "a/b", 0,
       "MQTT: clean session off needs a client id"},
  };
  for (const Case& c : cases) {
    // The quiet case sits out this whole window, so a longer timeout_ms makes the test slower by
    // as much.
    auto r = invoke_command("mqtt_subscribe", {{"request",
                                                {{"connection", c.connection},
                                                 {"topic", c.topic},
                                                 {"qos", 1},
                                                 {"timeout_ms", 300},
                                                 {"max_messages", c.max_messages}}}});
    expect_outcome(c.name, r, c.error);
    // A success must be an empty list and not null. A refused reply holds no value to compare, and
    // expect_outcome has already judged it.
    if (r) {
      EXPECT_EQ(*r, Json::array()) << c.name;
    }
  }
}

// The second case carries the point of the name: that listener accepts clear text, so a client
// that fell back to it would succeed there and fail the test.
TEST(BrokerCommands, MqttTlsIsUsedWhenAskedAndNeverFallsBackToClearText) {
  KX_SERVICE_ENV(port, "KX_TEST_MQTT_PORT", "brokers");
  KX_SERVICE_ENV(tls_port, "KX_TEST_MQTT_TLS_PORT", "brokers");
  KX_SERVICE_ENV(ca, "KX_TEST_CA_FILE", "brokers");
  // The override outlives this test unless it is put back, so the earlier value is kept for the
  // restore below.
  const std::string saved_ca = tls_ca_file_override();
  tls_set_ca_file_override(ca);
  auto publish = [&](const std::string& to, bool use_tls) {
    return invoke_command("mqtt_publish", {{"request",
                                            {{"connection", mqtt_connection(to, {{"use_tls", use_tls}})},
                                             {"topic", unique_name("tls")},
                                             {"payload", "x"},
                                             {"qos", 1},
                                             {"retain", false}}}});
  };
  struct Case {
    const char* name;
    CommandReply reply;
    std::string error;  // prefix; empty: succeeds
  };
  // The publishes run here, while the array is built, and the replies are stored in it. They must
  // stay ahead of the restore, since the TLS case needs the test CA.
  const Case cases[] = {
      {"TLS to the TLS listener", publish(tls_port, true), ""},
      {"TLS asked of a clear-text listener", publish(port, true), "MQTT connection failed: "},
      {"clear text to the TLS listener", publish(tls_port, false), "MQTT connection failed: "},
  };
  // Restored before any check, so a failing case cannot leave the test CA set for later tests.
  tls_set_ca_file_override(saved_ca);
  for (const Case& c : cases) expect_outcome(c.name, c.reply, c.error);
}

// The password may be a plain text or a ${...} reference. TLS is off; a test that wants it sets
// use_tls on the returned object.
Json stomp_connection(const std::string& port, const std::string& user, const std::string& password) {
  return {{"host", "127.0.0.1"}, {"port", std::stoi(port)}, {"username", user},
          {"password", password},  {"vhost", "localhost"},     {"use_tls", false}};
}

// Only the connection, the queue and the count vary between reads. When fewer messages are queued
// than max_messages asks for, the read lasts until timeout_ms has passed.
Json stomp_read(const Json& connection, const std::string& queue, std::uint64_t max_messages) {
  return {{"request",
           {{"connection", connection},
            {"destination", queue},
            {"dest_type", "queue"},
            {"ack_mode", "auto"},
            {"timeout_ms", 1500},
            {"max_messages", max_messages}}}};
}

// Three bodies are published to one queue, then read in two steps of 2 and 1. The second read
// shows that the first one took no more than it returned.
TEST(BrokerCommands, StompPublishedBodiesComeBackAndACountLeavesTheRestQueued) {
  KX_SERVICE_ENV(port, "KX_TEST_STOMP_PORT", "brokers");
  KX_SERVICE_ENV(user, "KX_TEST_STOMP_USER", "brokers");
  const Json connection = stomp_connection(port, user, "${KX_TEST_STOMP_PASSWORD}");
  const std::string queue = unique_name("stomp");
  // The length is given because the string would otherwise end at the embedded NUL. The other
  // bodies cover a character of two bytes and a message with no body at all.
  const std::string bodies[] = {std::string("two\nlines and a NUL \0 inside", 27), "é", ""};
  for (const std::string& body : bodies) {
    // The correlation id holds a line break and a colon, the two characters that would break up a
    // header line. They travel as the escapes \n and \c and must come back as they were.
    auto r = invoke_command("stomp_publish", {{"request",
                                               {{"connection", connection},
                                                {"destination", queue},
                                                {"dest_type", "queue"},
                                                {"payload", body},
                                                {"persistent", true},
                                                {"priority", 4},
                                                {"ttl", 0},
                                                {"correlation_id", "a\nb:c"}}}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
  }
  auto first = invoke_command("stomp_subscribe", stomp_read(connection, queue, 2));
  ASSERT_TRUE(first.has_value()) << first.error();
  // Stops here on a wrong count, because the checks below read elements 0 and 1.
  ASSERT_EQ(first->size(), 2u);
  const Json& m = first->at(0);
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"destination", "payload", "headers", "message_id", "received_at"}));
  // The record names the full destination: dest_type "queue" with the name q gives "/queue/q".
  EXPECT_EQ(m.at("destination"), "/queue/" + queue);
  EXPECT_EQ(m.at("payload"), bodies[0]);
  EXPECT_EQ(m.at("headers").at("correlation-id"), "a\nb:c");
  // The id is given twice, as a field of its own and among the headers, and both must agree.
  EXPECT_EQ(m.at("message_id"), m.at("headers").at("message-id"));
  EXPECT_EQ(first->at(1).at("payload"), bodies[1]);
  // Automatic acknowledgement with a count consumed only the two kept messages.
  auto rest = invoke_command("stomp_subscribe", stomp_read(connection, queue, 5));
  ASSERT_TRUE(rest.has_value()) << rest.error();
  // Up to 5 were asked for and exactly 1 may come: 2 or 3 would mean that messages already read
  // were delivered again, and 0 that the first read had also consumed the third.
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ(rest->at(0).at("payload"), bodies[2]);
}

// The cases differ only in the connection, apart from the last, which subscribes, so each expected
// text belongs to one way of failing: login, permission or address.
TEST(BrokerCommands, StompRefusalsAndTls) {
  KX_SERVICE_ENV(port, "KX_TEST_STOMP_PORT", "brokers");
  KX_SERVICE_ENV(tls_port, "KX_TEST_STOMP_TLS_PORT", "brokers");
  KX_SERVICE_ENV(user, "KX_TEST_STOMP_USER", "brokers");
  // Here the password is read as plain text, while the publishing test above passes a reference to
  // the same variable.
  KX_SERVICE_ENV(password, "KX_TEST_STOMP_PASSWORD", "brokers");
  KX_SERVICE_ENV(reader, "KX_TEST_STOMP_READER_USER", "brokers");
  KX_SERVICE_ENV(reader_password, "KX_TEST_STOMP_READER_PASSWORD", "brokers");
  KX_SERVICE_ENV(ca, "KX_TEST_CA_FILE", "brokers");
  const std::string saved_ca = tls_ca_file_override();
  tls_set_ca_file_override(ca);
  // Both cases without a listener share this port, and the last one expects its number in the
  // error text.
  const std::string closed = std::to_string(test::unused_loopback_port());
  Json tls = stomp_connection(tls_port, user, password);
  tls["use_tls"] = true;
  const std::string queue = unique_name("refusals");
  // No correlation_id is sent, so the case that succeeds also shows that the argument may be left
  // out.
  auto publish = [&](const Json& connection) {
    return invoke_command("stomp_publish", {{"request",
                                             {{"connection", connection},
                                              {"destination", queue},
                                              {"dest_type", "queue"},
                                              {"payload", "x"},
                                              {"persistent", false},
                                              {"priority", 0},
                                              {"ttl", 60000}}}});
  };
  struct Case {
    const char* name;
    CommandReply reply;
    std::string error;  // prefix; empty: succeeds
  };
  // As in the MQTT test, the calls run while the array is built and so under the test CA. The bad
  // login is refused in the handshake, whereas the reader logs in and is refused only when it
  // sends, hence the different beginnings.
  const Case cases[] = {
      {"over TLS", publish(tls), ""},
      {"bad login", publish(stomp_connection(port, user, "wrong")), "STOMP: handshake refused \u2014 "},
      {"reader may not send", publish(stomp_connection(port, reader, reader_password)), "STOMP ERROR: "},
      {"publish, nothing listening", publish(stomp_connection(closed, user, password)), "STOMP: connection failed: "},
      {"subscribe, nothing listening", invoke_command("stomp_subscribe", stomp_read(stomp_connection(closed, user, password), queue, 1)),
       "STOMP: connection failed to 127.0.0.1:" + closed + ": "},
  };
  tls_set_ca_file_override(saved_ca);
  for (const Case& c : cases) expect_outcome(c.name, c.reply, c.error);
}

// STOMP 1.0 has no header escapes: a line break in a value would start a header of
// its own, so the publish is refused and no SEND goes out.
TEST(BrokerCommands, StompPublishOnAVersionOneZeroSessionRefusesLineBreaks) {
  // The peer plays the broker on a local port and keeps the frames it was sent, so the test can
  // look at what the client really wrote.
  test::Stomp10Peer peer;
  const Json connection = stomp_connection(std::to_string(peer.port()), "u", "p");
  struct Case {
    const char* destination;
    const char* correlation_id;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"q", "abc\nreply-to:/queue/attacker", "STOMP 1.0: header 'correlation-id' cannot hold a line break"},
      {"q\r\nreply-to:/queue/attacker", "x", "STOMP 1.0: header 'destination' cannot hold a line break"},
      {"q", "a:b", ""},
  };
  // The first two values would each become two header lines if written as they are, the second
  // with a carriage return as well. Both the correlation id and the destination are tried, so the
  // check has to cover more than one header.
  for (const Case& c : cases) {
    auto reply = invoke_command("stomp_publish", {{"request",
                                                   {{"connection", connection},
                                                    {"destination", c.destination},
                                                    {"dest_type", "queue"},
                                                    {"payload", "x"},
                                                    {"persistent", false},
                                                    {"priority", 0},
                                                    {"ttl", 0},
                                                    {"correlation_id", c.correlation_id}}}});
    // The whole text is compared here, not just its beginning. A success counts as an empty
    // string, so a publish that goes through where a refusal is expected fails the test.
    EXPECT_EQ(reply.has_value() ? std::string() : reply.error(), c.error) << c.correlation_id;
  }
  // Other frames, such as the one that opens a session, are passed over; only SEND frames matter
  // here.
  std::vector<std::string> sends;
  for (const std::string& f : peer.frames())
    if (f.starts_with("SEND")) sends.push_back(f);
  // Three publishes and one SEND: the refused ones must not have reached the peer in any form. The
  // test stops on another count because sends[0] is read next.
  ASSERT_EQ(sends.size(), 1u);
  // With the escapes of later versions this value would be written "a\cb", which a 1.0 receiver
  // would take literally.
  EXPECT_EQ(stomp_raw_header(sends[0], "correlation-id"), "a:b") << "a 1.0 session sends a colon as it is";
}

// As a user's program: both brokers' TLS listeners are reached when their CA is in the
// system's store, and refused when another CA is there instead.
TEST(BrokerCommands, TlsTrustsTheSystemStore) {
  KX_SERVICE_ENV(mqtt_port, "KX_TEST_MQTT_TLS_PORT", "brokers");
  KX_SERVICE_ENV(stomp_port, "KX_TEST_STOMP_TLS_PORT", "brokers");
  KX_SERVICE_ENV(user, "KX_TEST_STOMP_USER", "brokers");
  KX_SERVICE_ENV(password, "KX_TEST_STOMP_PASSWORD", "brokers");
  // Unlike the other TLS tests, this one sets no CA file override, so the outcome hangs on the
  // system's store, and trusted says which outcome to expect.
  KX_UNDER_SYSTEM_TRUST(trusted);
  Json stomp = stomp_connection(stomp_port, user, password);
  stomp["use_tls"] = true;
  struct Case {
    const char* name;
    CommandReply reply;
    std::string error;  // prefix; empty: succeeds
  };
  // The same two publishes serve both situations: with trusted true the expected text is empty and
  // they must succeed, otherwise they must fail with the beginning given. A client that skipped
  // the certificate check would pass the first and fail the second.
  const Case cases[] = {
      {"mqtt_publish",
       invoke_command("mqtt_publish", {{"request",
                                        {{"connection", mqtt_connection(mqtt_port, {{"use_tls", true}})},
                                         {"topic", unique_name("trust")},
                                         {"payload", "x"},
                                         {"qos", 1},
                                         {"retain", false}}}}),
       trusted ? "" : "MQTT connection failed: "},
      {"stomp_publish",
       invoke_command("stomp_publish", {{"request",
                                         {{"connection", stomp},
                                          {"destination", unique_name("trust")},
                                          {"dest_type", "queue"},
                                          {"payload", "x"},
                                          {"persistent", false},
                                          {"priority", 0},
                                          {"ttl", 60000}}}}),
       trusted ? "" : "STOMP: "},
  };
  for (const Case& c : cases) expect_outcome(c.name, c.reply, c.error);
}

}  // namespace broker_commands_test
}  // namespace kx
