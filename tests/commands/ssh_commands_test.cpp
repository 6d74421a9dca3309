// ssh_test and ssh_exec through the dispatcher against the test sshd: logins (the
// password by secret reference, a key, a host name), the host-key refusal as a
// result, remote output, exit status and failures, the time limit and a command
// that floods its error output.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "commands_test_util.hpp"
#include "support/scoped_env.hpp"
#include "support/ssh_server.hpp"
#include "support/ssh_test_home.hpp"

namespace kx {
namespace ssh_commands_test {

using test::ScopedEnv;
using test::SshTestHome;

// The server, and a connection object to it by `auth`.
#define KX_SSH_SERVER()                                                                           \
  KX_SSH_TEST_SERVER(server);                                                                     \
  auto connection = [&](const std::string& auth) {                                                \
    return Json{{"host", server.host},   {"port", server.port},         {"user", server.user},     \
                {"auth_type", auth},     {"password", server.password}, {"key_path", server.key_file}, \
                {"known_hosts_check", true}, {"connect_timeout_sec", 5}};                         \
  }

TEST(SshTestCommand, Results) {
  KX_SSH_SERVER();
  ScopedEnv secret("KX_TEST_SSH_COMMAND_PASSWORD", server.password);
  Json by_reference = connection("password");
  by_reference["password"] = "${KX_TEST_SSH_COMMAND_PASSWORD}";
  Json by_name = connection("key");
  by_name["host"] = "localhost";
  Json wrong_password = connection("password");
  wrong_password["password"] = "not-the-password";
  Json unknown_key = connection("password");
  unknown_key["known_hosts_check"] = false;  // still checked
  struct Case {
    const char* name;
    Json connection;
    bool known_hosts;
    std::string message;  // a regular expression
  };
  const std::string address = server.host + ":" + server.port_text;
  const Case cases[] = {
      {"password by secret reference", by_reference, true, "Connection to " + address + " succeeded \\(\\d+ms\\)"},
      {"host name", by_name, true, "Connection to localhost:" + server.port_text + " succeeded \\(\\d+ms\\)"},
      {"wrong password", wrong_password, true, "SSH: password authentication failed \u2014 \\[Session\\(-?\\d+\\)\\] .*"},
      {"unknown host key", unknown_key, false, "SSH: host " + address + " is not in .*known_hosts \u2014 .*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SshTestHome home(c.known_hosts ? std::optional(server.known_hosts) : std::nullopt);
    auto reply = invoke_command("ssh_test", {{"connection", c.connection}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    ASSERT_EQ(reply->size(), 3u) << reply->dump();
    EXPECT_EQ(reply->begin().key(), "ok");
    EXPECT_EQ(reply->at("ok"), c.message.starts_with("Connection"));
    EXPECT_TRUE(std::regex_match(reply->at("message").get<std::string>(), std::regex(c.message))) << reply->dump();
    EXPECT_TRUE(reply->at("elapsed_ms").is_number_unsigned());
  }
}

TEST(SshExecCommand, OutputsExitStatusAndFailures) {
  KX_SSH_SERVER();
  SshTestHome home(server.known_hosts);
  ScopedEnv secret("KX_TEST_SSH_COMMAND_PASSWORD", server.password);
  const auto exec = [&](const Json& conn, const std::string& command, std::optional<int> timeout = 30) {
    Json request{{"connection", conn}, {"command", command}};
    if (timeout) request["timeout_sec"] = *timeout;
    return invoke_command("ssh_exec", {{"request", request}});
  };
  auto both = exec(connection("key"), "printf 'a\\nb\\n'; printf 'oops' >&2; exit 3");
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(both->dump(), Json({{"exit_code", 3}, {"stdout", "a\nb\n"}, {"stderr", "oops"},
                                {"duration_ms", both->at("duration_ms")}})
                              .dump());

  // 4 MiB on the error output before anything on the standard output.
  auto flood = exec(connection("key"), "head -c 4194304 /dev/zero | tr '\\0' x >&2; echo done", 60);
  ASSERT_TRUE(flood.has_value()) << flood.error();
  EXPECT_EQ(flood->at("stderr").get<std::string>().size(), 4194304u);
  EXPECT_EQ(flood->at("stdout"), "done\n");

  // The password, once expanded, is masked in what the command answers.
  Json by_reference = connection("password");
  by_reference["password"] = "${KX_TEST_SSH_COMMAND_PASSWORD}";
  auto masked = exec(by_reference, "printf '%s' '" + server.password + "'", std::nullopt);
  ASSERT_TRUE(masked.has_value()) << masked.error();
  EXPECT_EQ(masked->at("stdout"), "***");

  Json wrong_password = connection("password");
  wrong_password["password"] = "not-the-password";
  struct Case {
    const char* name;
    Json connection;
    std::string command;
    int timeout;
    std::string error_start;
  };
  const Case failures[] = {
      {"not UTF-8", connection("key"), "printf '\\377'", 30,
       "SSH: stdout read error \u2014 stream did not contain valid UTF-8"},
      {"sleeps past the limit", connection("key"), "sleep 30", 1, "SSH: timeout after 1s"},
      {"limit 0", connection("key"), "sleep 30", 0, "SSH: timeout after 0s"},
      {"login refused", wrong_password, "true", 30, "SSH: password authentication failed \u2014 "},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    auto reply = exec(c.connection, c.command, c.timeout);
    ASSERT_FALSE(reply.has_value()) << reply->dump();
    EXPECT_TRUE(reply.error().starts_with(c.error_start)) << reply.error();
  }
}

}  // namespace ssh_commands_test
}  // namespace kx
