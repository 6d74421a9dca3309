// The webhook commands through the dispatcher: a server started, subscribed, fed
// by HTTP requests and popped; a port in use failing the start with nothing
// registered; a responder counted, its headers replaced, stopped.
#include <httplib.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands_test_util.hpp"
#include "support/free_port.hpp"

namespace kx {
namespace webhook_commands_test {

// Drives the webhook commands by name through invoke_command, with a real HTTP client on loopback
// as the outside caller. Both server and responder follow one order: start on a port, take
// requests, query or change the state, stop. That state lives behind the dispatcher under a
// resource or node id, so each test uses ids of its own and stops what it started. The helper
// unwraps a reply: an error fails the test with its text and yields the string "failed", so the
// is_null and equality checks after it fail too instead of reading a missing value.
Json ok(const CommandReply& r) {
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Json("failed"));
}

// Start and subscribe take one nested "request" object with snake_case keys, while pop,
// unsubscribe and stop take camelCase keys at the top level.
TEST(WebhookCommands, ServerQueuesAndPopsThroughTheCommands) {
  const int port = test::unused_loopback_port();
  EXPECT_TRUE(ok(invoke_command("webhook_server_start",
                                {{"request", {{"resource_id", "cmd-wh"}, {"port", port}, {"ip_whitelist", Json::array()}}}}))
                  .is_null());
  // A max_buffer of 0 still admits one event, and overflow "error" makes the next delivery fail
  // visibly to its sender.
  EXPECT_TRUE(ok(invoke_command("webhook_subscribe", {{"request",
                                                       {{"resource_id", "cmd-wh"},
                                                        {"node_id", "n1"},
                                                        {"path", "/in"},
                                                        {"secret", ""},
                                                        {"sig_header", "X-Sig"},
                                                        {"sig_algo", "sha256"},
                                                        {"dedup_ttl_sec", 60},
                                                        {"max_buffer", 0},
                                                        {"overflow", "error"}}}}))
                  .is_null());
  httplib::Client client("127.0.0.1", port);
  // The two headers supply the event's event_id and event_type, which are checked after the pop.
  auto first = client.Post("/in", {{"X-Delivery-Id", "d1"}, {"X-GitHub-Event", "push"}}, R"({"a":1})", "application/json");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  // The delivery id differs from the first one, so the 503 comes from the full buffer and not from
  // the 60 second deduplication.
  auto full = client.Post("/in", {{"X-Delivery-Id", "d2"}}, "text", "text/plain");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 503) << "a buffer of 0 holds one event";

  Json popped = ok(invoke_command("webhook_pop", {{"resourceId", "cmd-wh"}, {"nodeId", "n1"}}));
  // An assertion that ends the test is needed here, since the lookups below would throw on a null
  // event.
  ASSERT_TRUE(popped.at("event").is_object()) << popped.dump();
  EXPECT_EQ(popped.at("queued"), 0);
  const Json& event = popped.at("event");
  EXPECT_EQ(event.at("event_id"), "d1");
  EXPECT_EQ(event.at("event_type"), "push");
  EXPECT_EQ(event.at("source_ip"), "127.0.0.1");
  // The JSON body arrives parsed as an object, not as the text that was posted.
  EXPECT_EQ(event.at("payload"), Json({{"a", 1}}));
  EXPECT_TRUE(event.at("signature_valid").is_null());
  // Popping an empty queue is a normal answer with a null event, not an error. It also shows that
  // the refused "d2" was never queued.
  EXPECT_EQ(ok(invoke_command("webhook_pop", {{"resourceId", "cmd-wh"}, {"nodeId", "n1"}})),
            Json({{"event", nullptr}, {"queued", 0}}));

  ok(invoke_command("webhook_unsubscribe", {{"resourceId", "cmd-wh"}, {"nodeId", "n1"}}));
  ok(invoke_command("webhook_server_stop", {{"resourceId", "cmd-wh"}}));
  // The id is known no longer once the server is stopped, so subscribing needs a new start first.
  auto gone = invoke_command("webhook_subscribe", {{"request",
                                                   {{"resource_id", "cmd-wh"},
                                                    {"node_id", "n1"},
                                                    {"path", "/in"},
                                                    {"secret", ""},
                                                    {"sig_header", ""},
                                                    {"sig_algo", "sha256"},
                                                    {"dedup_ttl_sec", 0},
                                                    {"max_buffer", 1},
                                                    {"overflow", "error"}}}});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "Webhook server 'cmd-wh' not started");
}

TEST(WebhookCommands, PortInUseFailsTheStartAndRegistersNothing) {
  // The holder stays in scope to the end of the test and keeps the port taken for both start
  // attempts below.
  httplib::Server holder;
  const int port = holder.bind_to_any_port("0.0.0.0");
  auto server = invoke_command("webhook_server_start",
                               {{"request", {{"resource_id", "cmd-taken"}, {"port", port}, {"ip_whitelist", Json::array()}}}});
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error(), fmt::format("Webhook: cannot listen on 0.0.0.0:{}: Address already in use", port));
  // A pop for an id whose server never started answers just like an empty queue.
  EXPECT_EQ(ok(invoke_command("webhook_pop", {{"resourceId", "cmd-taken"}, {"nodeId", "n1"}})),
            Json({{"event", nullptr}, {"queued", 0}}));
  // The responder reports the same cause under its own prefix, without the address and port that
  // the server's message carries.
  auto responder = invoke_command("webhook_responder_start", {{"request",
                                                              {{"node_id", "cmd-taken"},
                                                               {"port", port},
                                                               {"path", "/s"},
                                                               {"methods", {"GET"}},
                                                               {"headers", Json::object()}}}});
  ASSERT_FALSE(responder.has_value());
  EXPECT_EQ(responder.error(), "Responder: cannot listen: Address already in use");
}

TEST(WebhookCommands, ResponderCountsAndTakesNewHeaders) {
  const int port = test::unused_loopback_port();
  // The methods are given in lower case, yet the GET and HEAD requests below are both answered.
  EXPECT_TRUE(ok(invoke_command("webhook_responder_start", {{"request",
                                                             {{"node_id", "cmd-resp"},
                                                              {"port", port},
                                                              {"path", "/status"},
                                                              {"methods", {"get", "head"}},
                                                              {"headers", {{"X-Ready", "false"}}}}}}))
                  .is_null());
  httplib::Client client("127.0.0.1", port);
  auto before = client.Get("/status");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 200);
  EXPECT_EQ(before->get_header_value("X-Ready"), "false");
  // The new headers replace the whole set and are not merged into it: an empty object removes
  // X-Ready while the responder keeps running.
  ok(invoke_command("webhook_responder_update_headers", {{"nodeId", "cmd-resp"}, {"headers", Json::object()}}));
  auto after = client.Head("/status");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 204);
  EXPECT_FALSE(after->has_header("X-Ready"));
  // One GET and one HEAD make 2; changing the headers does not reset the count.
  EXPECT_EQ(ok(invoke_command("webhook_responder_request_count", {{"nodeId", "cmd-resp"}})), 2);
  ok(invoke_command("webhook_responder_stop", {{"nodeId", "cmd-resp"}}));
  // After the stop the count reads 0 and is no error, so a caller cannot tell a stopped responder
  // from one that had no requests.
  EXPECT_EQ(ok(invoke_command("webhook_responder_request_count", {{"nodeId", "cmd-resp"}})), 0);
  // Updating a stopped responder is accepted and has no result.
  EXPECT_TRUE(ok(invoke_command("webhook_responder_update_headers", {{"nodeId", "cmd-resp"}, {"headers", {{"A", "1"}}}}))
                  .is_null());
}

}  // namespace webhook_commands_test
}  // namespace kx
