// The ActiveMQ source and sink through the dispatcher against the test ActiveMQ
// (STOMP and STOMP over TLS): bodies kept byte for byte, escaped header values,
// priority and lifetime, a count that leaves the rest queued, client acknowledgement
// with a selector, a durable topic subscription, persistent messages through a
// restart of a broker whose store is in the test's folder, refused logins and
// sends, and line breaks refused in the headers of a STOMP 1.0 session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sodium.h>

#include "connect/tls/tls_trust.hpp"
#include "engine/values/value_text.hpp"
#include "nodes/dispatch_run.hpp"
#include "support/source_paths.hpp"
#include "support/stomp10_peer.hpp"
#include "support/temp_folder.hpp"
#include "support/test_services.hpp"

namespace kx {
namespace activemq_nodes_test {

using test::dispatch_node;
using test::error_of;

struct Broker {
  std::string port;
  std::string user;
  std::string password;
  // `as_user` decides both fields: without it the broker's own login is used and `as_password` is
  // ignored, and with it the given password is taken even when empty.
  Json resource(std::string_view as_user = {}, std::string_view as_password = {}) const {
    return Json{{"host", "127.0.0.1"},
                {"port", port},
                {"username", as_user.empty() ? user : std::string(as_user)},
                {"password", as_user.empty() ? password : std::string(as_password)}};
  }
};

// Token pasting names the variables after the argument, so `KX_STOMP_BROKER(shared)` declares
// `shared_port`, `shared_user` and `shared_password` beside `shared`. The last line fills `Broker`
// by position, so its order must follow the struct's fields.
#define KX_STOMP_BROKER(b)                                                    \
  KX_SERVICE_ENV(b##_port, "KX_TEST_STOMP_PORT", "brokers");                  \
  KX_SERVICE_ENV(b##_user, "KX_TEST_STOMP_USER", "brokers");                  \
  KX_SERVICE_ENV(b##_password, "KX_TEST_STOMP_PASSWORD", "brokers");          \
  const Broker b{b##_port, b##_user, b##_password}

// The random 32-bit suffix, printed as eight hex digits, keeps messages left by other tests or
// earlier runs out of a test's counts.
std::string unique_queue(std::string_view base) { return fmt::format("kx.{}.{:08x}", base, randombytes_random()); }

// The row must have a `headers` column holding JSON. A header that is absent reads as "(none)",
// which lets tests assert absence with a plain comparison.
std::string header(const Row& row, const std::string& name) {
  const Json& headers = std::get<Json>(*row_get(row, "headers"));
  return headers.contains(name) ? headers[name].get<std::string>() : "(none)";
}

std::vector<Row> numbered(int count) { return test::numbered_n_rows(count); }

TEST(ActiveMq, BodiesHeadersPriorityAndLifetimeSurviveTheTrip) {
  KX_STOMP_BROKER(broker);
  const std::string queue = unique_queue("trip");
  // The length is given because the body holds a NUL: 9 + 9 bytes for the two lines, 1 for the NUL
  // and 11 for the rest make 30. Built from the literal alone, the string would end after 18
  // bytes.
  const std::string body("line one\nline two\n\0after a NUL", 30);
  // Line break, colon and backslash are the characters that STOMP header escaping has to carry.
  std::vector<Row> rows{test::text_row({{"body", Value(body)}, {"corr", Value(std::string("a\nb:c\\d"))}})};
  auto sent = dispatch_node("sink_activemq", "p1",
                            {{"destination", queue}, {"serialization", "text"}, {"priority", 15}, {"ttl", 600000},
                             {"correlationIdField", "corr"}},
                            broker.resource(), rows);
  ASSERT_TRUE(sent.outcome.has_value()) << error_of(sent);
  ASSERT_EQ(sent.rows.size(), 1u);
  // The sink passes its input row on with the publish result added, so one row sent gives one row
  // out.
  EXPECT_EQ(value_to_text(*row_get(sent.rows[0], "_amq_published")), "1");
  EXPECT_EQ(value_to_text(*row_get(sent.rows[0], "destination")), queue);

  auto got = dispatch_node("source_activemq", "c1",
                           {{"destination", queue}, {"maxMessages", 5}, {"receiveTimeout", 2000}, {"payloadFormat", "text"}},
                           broker.resource());
  ASSERT_TRUE(got.outcome.has_value()) << error_of(got);
  ASSERT_EQ(got.rows.size(), 1u);
  // Takes the string itself, so the comparison covers every byte, the NUL and what follows it
  // included.
  EXPECT_EQ(std::get<std::string>(*row_get(got.rows[0], "payload")), body);
  EXPECT_EQ(header(got.rows[0], "correlation-id"), "a\nb:c\\d");
  // The priority of 15 that was asked for arrives as 9, the highest JMS priority.
  EXPECT_EQ(header(got.rows[0], "priority"), "9");
  // The expiry time depends on the clock, so only its presence is checked.
  EXPECT_NE(header(got.rows[0], "expires"), "(none)");
  // The source reports the destination with its "/queue/" prefix, while the sink's row repeats the
  // bare name from the settings.
  EXPECT_EQ(value_to_text(*row_get(got.rows[0], "destination")), "/queue/" + queue);
  EXPECT_EQ(value_to_text(*row_get(got.rows[0], "message_id")), header(got.rows[0], "message-id"));
}

TEST(ActiveMq, ThreeOfFiveLeaveTwoQueued) {
  KX_STOMP_BROKER(broker);
  const std::string queue = unique_queue("count");
  auto sent = dispatch_node("sink_activemq", "p2", {{"destination", queue}}, broker.resource(), numbered(5));
  ASSERT_TRUE(sent.outcome.has_value()) << error_of(sent);
  // The same settings serve both reads: the first ends on its count of 3, the second finds only
  // two messages and ends on the 1500 ms timeout.
  Json props{{"destination", queue}, {"maxMessages", 3}, {"receiveTimeout", 1500}};
  auto first = dispatch_node("source_activemq", "c2", props, broker.resource());
  auto second = dispatch_node("source_activemq", "c2", props, broker.resource());
  ASSERT_TRUE(first.outcome.has_value()) << error_of(first);
  ASSERT_EQ(first.rows.size(), 3u);
  EXPECT_EQ(value_to_text(*row_get(first.rows[0], "payload")), R"({"n":1})");
  ASSERT_EQ(second.rows.size(), 2u);
  // Message 5 in second place means this read got 4 and 5, so none of the first three came back
  // and the order held.
  EXPECT_EQ(value_to_text(*row_get(second.rows[1], "payload")), R"({"n":5})");
}

TEST(ActiveMq, ClientAcknowledgementWithASelector) {
  KX_STOMP_BROKER(broker);
  const std::string queue = unique_queue("select");
  std::vector<Row> rows;
  for (const char* colour : {"red", "blue", "red"}) rows.push_back(test::text_row({{"c", Value(std::string(colour))}}));
  // The colour travels as the correlation id, which a selector sees as `JMSCorrelationID`.
  ASSERT_TRUE(dispatch_node("sink_activemq", "p3", {{"destination", queue}, {"correlationIdField", "c"}},
                            broker.resource(), rows)
                  .outcome.has_value());
  auto red = dispatch_node("source_activemq", "c3",
                           {{"destination", queue}, {"ackMode", "client"}, {"selector", "JMSCorrelationID = 'red'"},
                            {"receiveTimeout", 1500}},
                           broker.resource());
  // Reads without a selector. Red messages left unacknowledged would be delivered again here and
  // raise the count above 1.
  auto rest = dispatch_node("source_activemq", "c3", {{"destination", queue}, {"receiveTimeout", 1000}},
                            broker.resource());
  ASSERT_TRUE(red.outcome.has_value()) << error_of(red);
  ASSERT_EQ(red.rows.size(), 2u);
  ASSERT_EQ(rest.rows.size(), 1u) << "acknowledged messages are gone, the other one stays";
  EXPECT_EQ(header(rest.rows[0], "correlation-id"), "blue");
}

TEST(ActiveMq, DurableTopicSubscriptionKeepsWhatArrivesMeanwhile) {
  KX_STOMP_BROKER(broker);
  const std::string topic = unique_queue("topic");
  Json props{{"destination", topic}, {"destType", "topic"}, {"durable", "true"}, {"receiveTimeout", 500}};
  // This read only sets up the subscription. It has to come before the publish, since a topic
  // keeps messages only for durable subscriptions that already exist.
  auto subscribe = dispatch_node("source_activemq", "d1", props, broker.resource());
  ASSERT_TRUE(subscribe.outcome.has_value()) << error_of(subscribe);
  EXPECT_TRUE(subscribe.rows.empty());
  ASSERT_TRUE(dispatch_node("sink_activemq", "p4", {{"destination", topic}, {"destType", "topic"}}, broker.resource(),
                            numbered(2))
                  .outcome.has_value());
  props["receiveTimeout"] = 2000;
  props["maxMessages"] = 2;
  // Uses node id "d1" and the same topic as the first read, to pick up that subscription again.
  // The longer timeout gives the two kept messages time to arrive.
  auto later = dispatch_node("source_activemq", "d1", props, broker.resource());
  ASSERT_TRUE(later.outcome.has_value()) << error_of(later);
  EXPECT_EQ(later.rows.size(), 2u);
  EXPECT_EQ(value_to_text(*row_get(later.rows[0], "destination")), "/topic/" + topic);
}

// An ActiveMQ of the test's own whose store is in a folder of the test, restarted on
// the same folder and port (scripts/services/brokers store-start and store-stop).
class StoreBroker {
 public:
  // The result of `start` is not kept; a failed start shows as an empty `port()`, which the test
  // checks before going on.
  explicit StoreBroker(std::string folder) : folder_(std::move(folder)) { start(); }
  // The destructor stops the broker of the folder, so a copy going out of scope would stop it for
  // the other object too.
  StoreBroker(const StoreBroker&) = delete;
  StoreBroker& operator=(const StoreBroker&) = delete;
  ~StoreBroker() { stop(); }
  const std::string& port() const { return port_; }
  // `port_` still holds the port of the first start and is handed back to the script, so a
  // `Broker` built earlier stays valid.
  bool restart() {
    stop();
    return start();
  }

 private:
  bool start() {
    // On the first start `port_` is empty and the script gets the folder alone.
    const std::string out = script(fmt::format("store-start '{}' {}", folder_, port_));
    const std::string key = "KX_TEST_STORE_STOMP_PORT=";
    const std::size_t at = out.find(key);
    if (at == std::string::npos) return false;
    // Takes the text between the key and the line end: with the key (25 characters) at 10 and the
    // line break at 40, 40 - 10 - 25 leaves a port of 5 digits. Without a line break the length is
    // huge and `substr` stops at the end of the text.
    port_ = out.substr(at + key.size(), out.find('\n', at) - at - key.size());
    return true;
  }
  void stop() { script(fmt::format("store-stop '{}'", folder_)); }
  static std::string script(const std::string& arguments) {
    // The time limit keeps a hanging script from hanging the test, and error output is merged into
    // the text that is returned.
    const std::string command =
        fmt::format("timeout 120 '{}/scripts/services/brokers' {} 2>&1", test_paths::source_dir(), arguments);
    std::string out;
    // If the pipe cannot be opened the text stays empty, so `start` finds no key and returns
    // false.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  }
  std::string folder_;
  std::string port_;
};

TEST(ActiveMq, PersistentMessagesSayItAndOutliveARestart) {
  KX_STOMP_BROKER(shared);
  test::TempFolder folder;
  // Declared after the folder, so it is destroyed first: the broker stops before its store is
  // removed, also when an ASSERT leaves the test early.
  StoreBroker store(folder.path.string());
  ASSERT_FALSE(store.port().empty()) << "the broker with a store did not start";
  // The broker with the store accepts the same login as the shared one; only the port differs.
  const Broker broker{store.port(), shared.user, shared.password};
  auto publish = [&](const std::string& queue, const char* persistent, const char* body) {
    auto sent = dispatch_node("sink_activemq", "p11",
                              {{"destination", queue}, {"persistent", persistent}, {"serialization", "text"}},
                              broker.resource(), std::vector<Row>{test::text_row({{"b", Value(std::string(body))}})});
    // An ASSERT inside this lambda leaves only the lambda, not the test.
    ASSERT_TRUE(sent.outcome.has_value()) << error_of(sent);
    // A refused message does not fail the node, so the rejected count has to be checked as well.
    EXPECT_EQ(sent.outcome->rows_rejected, 0u);
  };
  auto read = [&](const std::string& queue) {
    auto got = dispatch_node("source_activemq", "c11",
                             {{"destination", queue}, {"maxMessages", 5}, {"receiveTimeout", 2000},
                              {"payloadFormat", "text"}},
                             broker.resource());
    // EXPECT is used here because ASSERT needs a function returning void, and this lambda returns
    // the map.
    EXPECT_TRUE(got.outcome.has_value()) << error_of(got);
    std::map<std::string, std::string> persistent_of;  // body -> the message's "persistent" header
    for (const Row& row : got.rows) persistent_of[value_to_text(*row_get(row, "payload"))] = header(row, "persistent");
    return persistent_of;
  };
  // Reading takes messages off a queue, so the state before and after the restart needs a queue
  // each; `read_later` stays untouched until the broker is back.
  const std::string read_now = unique_queue("persistent");
  const std::string read_later = unique_queue("restart");
  for (const std::string& queue : {read_now, read_later}) {
    publish(queue, "true", "kept");
    publish(queue, "false", "lost");
  }
  // A message that is not persistent carries no such header at all, hence "(none)" and not
  // "false".
  EXPECT_EQ(read(read_now), (std::map<std::string, std::string>{{"kept", "true"}, {"lost", "(none)"}}));
  ASSERT_TRUE(store.restart()) << "the broker with a store did not start again";
  // Only the persistent message was in the store; the other one went with the stopped broker.
  EXPECT_EQ(read(read_later), (std::map<std::string, std::string>{{"kept", "true"}}));
}

TEST(ActiveMq, RefusedLoginsAndSendsAndTls) {
  KX_STOMP_BROKER(broker);
  KX_SERVICE_ENV(reader, "KX_TEST_STOMP_READER_USER", "brokers");
  KX_SERVICE_ENV(reader_password, "KX_TEST_STOMP_READER_PASSWORD", "brokers");
  KX_SERVICE_ENV(tls_port, "KX_TEST_STOMP_TLS_PORT", "brokers");
  KX_SERVICE_ENV(ca, "KX_TEST_CA_FILE", "brokers");
  KX_SERVICE_ENV(untrusted, "KX_TEST_UNTRUSTED_CA_FILE", "brokers");

  // A refused login fails the whole node, unlike the refused send below, which costs only its row.
  auto bad_login = dispatch_node("source_activemq", "c4", {{"destination", "kx.any"}}, broker.resource("kx_stomp", "nope"));
  EXPECT_TRUE(error_of(bad_login).starts_with("ActiveMQ Consumer: STOMP: handshake refused \u2014 ")) << error_of(bad_login);

  auto denied = dispatch_node("sink_activemq", "p5", {{"destination", unique_queue("denied")}},
                              broker.resource(reader, reader_password), numbered(1));
  // The node succeeds although its one message was refused: the refusal shows in `rows_rejected`
  // and in the `_amq_errors` column of the row passed on.
  ASSERT_TRUE(denied.outcome.has_value()) << error_of(denied);
  EXPECT_EQ(denied.outcome->rows_rejected, 1u);
  EXPECT_EQ(value_to_text(*row_get(denied.rows[0], "_amq_errors")), "1");

  Json tls = broker.resource();
  tls["port"] = tls_port;
  tls["tls"] = "true";
  const std::string queue = unique_queue("tls");
  // The override outlasts the call, so it is set before the dispatches it is meant for and changed
  // again between them.
  tls_set_ca_file_override(ca);
  auto sent = dispatch_node("sink_activemq", "p6", {{"destination", queue}}, tls, numbered(1));
  auto got = dispatch_node("source_activemq", "c5", {{"destination", queue}, {"maxMessages", 1}, {"receiveTimeout", 2000}},
                           tls);
  tls_set_ca_file_override(untrusted);
  // Same broker, queue and login as the read before; only the CA file differs, so the failure has
  // to come from the TLS step.
  auto refused = dispatch_node("source_activemq", "c6", {{"destination", queue}, {"receiveTimeout", 200}}, tls);
  tls_set_ca_file_override("");
  // The assertions wait until after the last override call, because a failing ASSERT returns at
  // once and would skip it.
  ASSERT_TRUE(sent.outcome.has_value()) << error_of(sent);
  EXPECT_EQ(sent.outcome->rows_rejected, 0u);
  ASSERT_EQ(got.rows.size(), 1u) << error_of(got);
  // Only the start of the message is compared, as the text after "TLS: " is the detail of the TLS
  // failure.
  EXPECT_TRUE(error_of(refused).starts_with(fmt::format("ActiveMQ Consumer: STOMP: connection failed to 127.0.0.1:{}: TLS: ", tls_port)))
      << error_of(refused);
}

// STOMP 1.0 has no header escapes: a line break in a value from a row or a setting
// would start a header of its own, so the value is refused and nothing is sent.
TEST(ActiveMq, AVersionOneZeroSessionRefusesLineBreaksInHeaders) {
  test::Stomp10Peer peer;
  const Json resource{{"host", "127.0.0.1"}, {"port", peer.port()}, {"username", "u"}, {"password", "p"}};
  // One value breaks the line with LF and one with CR, as both must be refused; the plain third
  // row shows that the sink carries on after a refusal.
  std::vector<Row> rows{test::text_row({{"corr", Value(std::string("abc\nreply-to:/queue/attacker"))}}),
                        test::text_row({{"corr", Value(std::string("abc\rreply-to:/queue/attacker"))}}),
                        test::text_row({{"corr", Value(std::string("plain"))}})};
  auto sent = dispatch_node("sink_activemq", "p10", {{"destination", "q"}, {"correlationIdField", "corr"}}, resource,
                            rows);
  ASSERT_TRUE(sent.outcome.has_value()) << error_of(sent);
  EXPECT_EQ(sent.outcome->rows_rejected, 2u);
  const std::string refused = "ActiveMQ Producer: publish failed \u2014 STOMP 1.0: header 'correlation-id' cannot hold a line break";
  const auto logs = test::log_messages(sent.run_id);
  // Counts whole messages that match exactly, one for each refused row.
  EXPECT_EQ(std::count(logs.begin(), logs.end(), refused), 2) << fmt::format("{}", fmt::join(logs, "\n"));
  std::vector<std::string> sends;
  // The peer records other frames of the session too, so only the SEND frames are kept.
  for (const std::string& f : peer.frames())
    if (f.starts_with("SEND")) sends.push_back(f);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(stomp_raw_header(sends[0], "correlation-id"), "plain");
  // No `reply-to` header may appear, since that name occurs only inside the two refused values.
  EXPECT_EQ(stomp_raw_header(sends[0], "reply-to"), std::nullopt);

  // Here the line break sits in a setting, not in a row, so there is no row to reject and the node
  // itself fails.
  auto got = dispatch_node("source_activemq", "c10",
                           {{"destination", "q"}, {"selector", "JMSType = 'a'\nb:c"}, {"receiveTimeout", 200}},
                           resource);
  EXPECT_EQ(error_of(got), "ActiveMQ Consumer: STOMP 1.0: header 'selector' cannot hold a line break");
  // The check comes before the subscription: no SUBSCRIBE frame may have reached the peer.
  for (const std::string& f : peer.frames()) EXPECT_FALSE(f.starts_with("SUBSCRIBE")) << f;
}

}  // namespace activemq_nodes_test
}  // namespace kx
