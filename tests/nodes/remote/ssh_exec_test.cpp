// The SSH command node through the dispatcher against the test sshd: password
// and key logins, an unknown host key refused, output modes, 3 MiB on the error
// output, the time limit, and where the connection settings are read from.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "engine/rows/row_json.hpp"
#include "engine/text/utf8.hpp"
#include "nodes/dispatch_run.hpp"
#include "nodes/remote/ssh_exec.hpp"
#include "support/shell_templates.hpp"
#include "support/ssh_server.hpp"
#include "support/ssh_test_home.hpp"
#include "support/test_services.hpp"

namespace kx {
namespace ssh_exec_node_test {

using test::dispatch_node;
using test::error_of;
using test::SshTestHome;
using test::text_row;

class SshNode : public ::testing::Test {
 protected:
  void SetUp() override {
    KX_SSH_TEST_SERVER(server);
    host_ = server.host;
    port_ = server.port_text;
    resource_ = {{"host", server.host}, {"port", server.port_text}, {"user", server.user}, {"authType", "password"},
                 {"password", server.password}, {"connectTimeout", 5}};
    key_resource_ = {{"host", server.host}, {"port", server.port}, {"user", server.user}, {"authType", "key"},
                     {"keyPath", server.key_file}};
    home_ = std::make_unique<SshTestHome>(server.known_hosts);
  }
  std::string host_;
  std::string port_;
  Json resource_;
  Json key_resource_;
  std::unique_ptr<SshTestHome> home_;
};

TEST(SshResultRow, ReplacesInPlaceAndAppends) {
  const Row input = text_row({{"ssh_host", Value(std::string("old"))}, {"a", Value(std::int64_t{1})}});
  const Row row = ssh_result_row(input, "h", "u", "ls", -1, 12);
  EXPECT_EQ(row_to_json_in_order(row).dump(),
            R"({"ssh_host":"h","a":1,"ssh_user":"u","ssh_command":"ls","ssh_exit_code":-1,"ssh_duration_ms":12})");
  EXPECT_EQ(row_to_json_in_order(input).dump(), R"({"ssh_host":"old","a":1})");
}

TEST_F(SshNode, PasswordAndKeyWithOutputModes) {
  struct Case {
    const char* name;
    Json resource;
    Json props;
    std::vector<std::string> rows;  // without the ssh_ fields
  } cases[] = {
      {"lines, password", resource_, {{"command", "printf 'a\\n\\nb\\n'; echo e >&2"}},
       {R"({"line":"a","line_number":1,"stream":"stdout"})", R"({"line":"b","line_number":2,"stream":"stdout"})",
        R"({"line":"e","line_number":1,"stream":"stderr"})"}},
      {"summary, key", key_resource_, {{"command", "echo hi; exit 3"}, {"outputMode", "summary"}, {"onError", "skip"}},
       {R"({"stdout":"hi\n","stderr":"","stdout_lines":1,"stderr_lines":0,"ok":false})"}},
      {"json", key_resource_, {{"command", R"(echo '[1,{"x":2}]')"}, {"outputMode", "json"}},
       {R"({})", R"({"x":2})"}},
      {"jsonl", key_resource_, {{"command", R"(printf '{"a":1}\nword\n[2]\n')"}, {"outputMode", "jsonl"}},
       {R"({"a":1})", R"({"line":"word","line_number":2})", R"({})"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = dispatch_node("ssh_exec", "ssh1", c.props, c.resource);
    ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
    std::vector<std::string> texts;
    for (const Row& row : run.rows) {
      Json object = row_to_json_in_order(row);
      EXPECT_EQ(object["ssh_host"], host_);
      EXPECT_EQ(object["ssh_command"], c.props["command"]);
      for (const char* key : {"ssh_host", "ssh_user", "ssh_command", "ssh_exit_code", "ssh_duration_ms"}) object.erase(key);
      texts.push_back(object.dump());
    }
    EXPECT_EQ(texts, c.rows);
  }
}

TEST_F(SshNode, PlaceholdersRunPerRowAndQuoting) {
  auto run = dispatch_node("ssh_exec", "ssh1", {{"command", "echo ${v}"}, {"runPerRow", "true"}}, key_resource_,
                           std::vector<Row>{text_row({{"v", Value(std::string("x; echo pwned"))}}),
                                            text_row({{"v", Value(std::string("$(id -u)"))}})});
  ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
  ASSERT_EQ(run.rows.size(), 2u);
  EXPECT_EQ(std::get<std::string>(*row_get(run.rows[0], "line")), "x; echo pwned");
  EXPECT_EQ(std::get<std::string>(*row_get(run.rows[1], "line")), "$(id -u)");
  EXPECT_EQ(std::get<std::string>(*row_get(run.rows[1], "ssh_command")), "echo '$(id -u)'");
  EXPECT_EQ(run.outcome->rows_in, 2u);
}

// Generated templates (shell_templates.hpp) on the SSH host: its shell receives
// each hostile value byte for byte and runs none of them.
TEST_F(SshNode, GeneratedTemplatesReceiveTheExactValue) {
  const std::string folder = "kx_placeholders_" + std::to_string(::getpid());
  auto made = dispatch_node("ssh_exec", "ssh1", {{"command", "mkdir -p " + folder}}, key_resource_);
  ASSERT_TRUE(made.outcome.has_value()) << error_of(made);
  const std::filesystem::path local = std::filesystem::path(*test_services::env("KX_TEST_SSH_HOME")) / folder;
  std::mt19937 random(5);
  // Each piece with a here-document or bash's syntax first with each sharp value (the
  // remote login shell is bash), then random templates over all hostile values.
  std::vector<const test::ShellPiece*> firsts = test::all_shell_pieces();
  std::erase_if(firsts, [](const test::ShellPiece* piece) { return !piece->here_doc && !piece->bash_only; });
  for (std::size_t round = 0; round < test::fixed_rounds(firsts) + 40; ++round) {
    const auto [value, generated] = test::generated_case(random, round, firsts, "${v}", true);
    const std::string command = "cd " + folder + " || exit 9\n" + generated.command;
    auto run = dispatch_node("ssh_exec", "ssh1", {{"command", command}, {"outputMode", "summary"}}, key_resource_,
                             std::vector<Row>{text_row({{"v", Value(value)}})});
    // A value that cannot stand where it is placed is refused before anything is sent.
    const std::string refusal = generated.refusal(value, "${v}");
    if (!refusal.empty()) {
      EXPECT_EQ(error_of(run), "ssh_exec ssh1: " + refusal) << command;
      continue;
    }
    // The node takes standard output as UTF-8 text only.
    if (!utf8_is_valid(value)) continue;
    ASSERT_TRUE(run.outcome.has_value()) << command << "\n" << error_of(run);
    ASSERT_EQ(run.rows.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*row_get(run.rows[0], "stdout")), generated.expected(value))
        << command << "\nran: " << std::get<std::string>(*row_get(run.rows[0], "ssh_command"));
  }
  std::vector<std::string> created;
  for (const auto& entry : std::filesystem::directory_iterator(local)) created.push_back(entry.path().filename());
  EXPECT_EQ(created, std::vector<std::string>{});
  std::error_code ec;
  std::filesystem::remove_all(local, ec);
}

TEST_F(SshNode, FailuresAndLimits) {
  auto failed = dispatch_node("ssh_exec", "ssh1", {{"command", "echo out; echo err >&2; exit 3"}}, key_resource_);
  EXPECT_EQ(error_of(failed), "ssh_exec ssh1: exit code 3 on " + host_ + "\nerr\n");

  auto flood = dispatch_node("ssh_exec", "ssh1",
                             {{"command", "head -c 3145728 /dev/zero | tr '\\0' x >&2; echo done"},
                              {"outputMode", "summary"}},
                             key_resource_);
  ASSERT_TRUE(flood.outcome.has_value()) << error_of(flood);
  EXPECT_EQ(std::get<std::string>(*row_get(flood.rows[0], "stderr")).size(), 3145728u);

  const auto started = std::chrono::steady_clock::now();
  auto slow = dispatch_node("ssh_exec", "ssh1", {{"command", "sleep 60"}, {"timeoutSec", 1}}, key_resource_);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(error_of(slow), "ssh_exec ssh1: SSH: timeout after 1s");

  {
    SshTestHome empty(std::nullopt);
    auto refused = dispatch_node("ssh_exec", "ssh1", {{"command", "true"}, {"onError", "skip"}}, key_resource_);
    ASSERT_TRUE(refused.outcome.has_value());
    EXPECT_TRUE(refused.rows.empty());
    const auto logs = test::log_messages(refused.run_id);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().rfind("SSH: connection failed \u2014 SSH: host " + host_ + ":", 0), 0u) << logs.back();
    auto stopped = dispatch_node("ssh_exec", "ssh1", {{"command", "true"}}, key_resource_);
    EXPECT_EQ(error_of(stopped).substr(0, 30), "ssh_exec ssh1: SSH: host " + host_.substr(0, 5));
  }
}

TEST_F(SshNode, ConnectionSettings) {
  Json no_host = key_resource_;
  no_host.erase("host");
  EXPECT_EQ(error_of(dispatch_node("ssh_exec", "n1", {{"command", "true"}, {"host", host_}}, no_host)),
            "ssh_exec n1: host not configured");
  EXPECT_EQ(error_of(dispatch_node("ssh_exec", "n1", {{"host", host_}})), "ssh_exec n1: command not configured");
  EXPECT_EQ(error_of(dispatch_node("ssh_exec", "n1", {{"command", "true"}, {"host", host_}})),
            "ssh_exec n1: user not configured");
  // Props ports: "+N" is read, anything else is 22 (nothing listens there on loopback here).
  Json props = {{"command", "true"}, {"host", host_}, {"user", "u"}, {"port", "+" + port_}, {"connectTimeout", "2"}};
  EXPECT_EQ(error_of(dispatch_node("ssh_exec", "n1", props)).rfind("ssh_exec n1: SSH: password authentication failed", 0),
            0u);
  for (const char* bad : {"70000", "-22", "+", "2x"}) {
    props["port"] = bad;
    const std::string error = error_of(dispatch_node("ssh_exec", "n1", props));
    EXPECT_EQ(error.find(":" + port_), std::string::npos) << bad << ": " << error;
  }
}

}  // namespace ssh_exec_node_test
}  // namespace kx
