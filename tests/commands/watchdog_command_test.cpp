// The watchdog probe through the dispatcher against a small HTTP server: the result
// record, a credential given as a secret reference, any status as an answer, and a
// probe that gets no response.
#include <httplib.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <thread>

#include "commands_test_util.hpp"
#include "support/free_port.hpp"

namespace kx {
namespace watchdog_command_test {

Json probe(int port, const std::string& auth_value, std::uint64_t timeout_sec = 5) {
  return {{"request",
           {{"url", "http://127.0.0.1:" + std::to_string(port) + "/ready"},
            {"method", "get"},
            {"header_name", "x-data-ready"},
            {"header_value", "true"},
            {"match_mode", "exact"},
            {"auth_type", "bearer"},
            {"auth_value", auth_value},
            {"timeout_sec", timeout_sec}}}};
}

TEST(WatchdogCommand, AnswersTheRecordWithTheExpandedCredential) {
  httplib::Server server;
  server.Get("/ready", [](const httplib::Request& req, httplib::Response& res) {
    const bool authorized = req.get_header_value("Authorization") == "Bearer tok-42";
    res.status = authorized ? 503 : 401;
    if (authorized) res.set_header("X-Data-Ready", "TRUE");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  ::setenv("KX_TEST_WATCHDOG_TOKEN", "tok-42", 1);
  auto reply = invoke_command("watchdog_check", probe(port, "${KX_TEST_WATCHDOG_TOKEN}"));
  auto refused = invoke_command("watchdog_check", probe(port, "other"));
  auto no_time = invoke_command("watchdog_check", probe(port, "${KX_TEST_WATCHDOG_TOKEN}", 0));
  ::unsetenv("KX_TEST_WATCHDOG_TOKEN");
  server.stop();
  serving.join();

  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->dump(), Json({{"matched", true}, {"header_found", "TRUE"}, {"status_code", 503},
                                  {"elapsed_ms", reply->at("elapsed_ms")}})
                               .dump());
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_EQ(refused->at("matched"), false);
  EXPECT_TRUE(refused->at("header_found").is_null());
  EXPECT_EQ(refused->at("status_code"), 401);
  ASSERT_FALSE(no_time.has_value()) << "a time-out of 0 is a zero limit, even for a server that answers";
  EXPECT_EQ(no_time.error(), "Watchdog: Timeout was reached");
}

TEST(WatchdogCommand, NoResponseIsAnError) {
  auto closed = invoke_command("watchdog_check", probe(test::unused_loopback_port(), ""));
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().starts_with("Watchdog: ")) << closed.error();
}

}  // namespace watchdog_command_test
}  // namespace kx
