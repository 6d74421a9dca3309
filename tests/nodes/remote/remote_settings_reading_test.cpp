// The remote nodes read all their settings before any row, process or connection:
// under the settings probe each reaches the end of its reading with what it read,
// and a refusal of the settings comes before it. A password naming a secret that is
// not set fails the node before anything reaches the test servers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "engine/exec/exec_test_util.hpp"
#include "nodes/dispatch_run.hpp"
#include "nodes/settings_probe_run.hpp"
#include "nodes/remote/ftp_trigger_check.hpp"
#include "support/ftp_servers.hpp"
#include "support/ssh_server.hpp"

namespace kx {
namespace {

using test::keys_of;
using test::probe_node;
using test::read_defaults;
using Keys = std::vector<std::string>;

// Nothing listens there: a node that tried to connect would fail.
const Json kClosedFtp = {{"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", 1}, {"user", "u"}, {"password", "p"}};
const Json kClosedSsh = {{"host", "127.0.0.1"}, {"port", 1}, {"user", "u"}, {"password", "p"}};

Json envelope(Json props, Json resource = nullptr) {
  Json spec = {{"props", std::move(props)}};
  if (!resource.is_null()) spec["resource"] = std::move(resource);
  return spec;
}

TEST(RemoteSettingsReading, EachKindReadsItsSettingsBeforeConnecting) {
  struct Case {
    const char* type;
    Json spec;
    UsedProps::Readings some_props;  // with the defaults applied
    Keys resource;
  };
  const Case cases[] = {
      {"shell_exec", envelope({{"command", "echo hi"}}),
       {{"outputMode", {"lines"}}, {"timeoutSec", {"30"}}, {"onError", {"stop"}}, {"captureStderr", {"true"}},
        {"runPerRow", {"false"}}, {"cwd", {""}}, {"env", {"{}"}}},
       {}},
      {"ssh_exec", envelope({{"command", "echo hi"}}, kClosedSsh),
       {{"outputMode", {"lines"}}, {"timeoutSec", {"30"}}},
       {"authType", "connectTimeout", "host", "keyPassphrase", "keyPath", "knownHostsCheck", "password", "port",
        "user"}},
      {"ssh_exec", envelope({{"command", "echo hi"}, {"host", "127.0.0.1"}, {"user", "u"}}),
       {{"host", {""}}, {"port", {"22"}}, {"connectTimeout", {"10"}}, {"authType", {"password"}}},
       {}},
      {"source_ftp", envelope(Json::object(), kClosedFtp),
       {{"remotePath", {"/"}}, {"connectTimeout", {""}}, {"pollInterval", {"30"}}, {"maxFiles", {"0"}},
        {"fileFormat", {"csv"}}, {"fetchMode", {"list"}}},
       {"authType", "connectTimeout", "host", "keyPath", "password", "port", "protocol", "user"}},
      {"sink_ftp", envelope({{"fileName", "out.csv"}}, kClosedFtp),
       {{"remotePath", {""}}, {"connectTimeout", {""}}, {"writeMode", {"overwrite"}}, {"outputMode", {"signal"}},
        {"writeMode2", {"rows"}}, {"fileFormat", {"csv"}}, {"atomicWrite", {"true"}}, {"delimiter", {","}}},
       {"authType", "connectTimeout", "host", "keyPath", "password", "port", "protocol", "user"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const auto run = probe_node(c.type, c.spec);
    if (!test::probe_ended(run, "")) continue;
    for (const auto& [key, defaults] : c.some_props) EXPECT_EQ(read_defaults(run.reading.props, key), defaults) << key;
    EXPECT_EQ(keys_of(run.reading.resource), c.resource);
  }
}

TEST(RemoteSettingsReading, ARefusalOfTheSettingsComesBeforeTheEndOfTheReading) {
  struct Case {
    const char* type;
    Json spec;
    const char* refusal;
  };
  const Case cases[] = {
      {"shell_exec", envelope({{"command", "  "}}), "shell_exec n1: command not configured"},
      {"ssh_exec", envelope(Json::object(), kClosedSsh), "ssh_exec n1: command not configured"},
      {"ssh_exec", envelope({{"command", "ls"}, {"host", "h"}}, {{"user", "u"}}), "ssh_exec n1: host not configured"},
      {"ssh_exec", envelope({{"command", "ls"}, {"host", "h"}}), "ssh_exec n1: user not configured"},
      {"source_ftp", envelope(Json::object()),
       "source_ftp n1: no FTP resource configured (select a connection in the node panel)"},
      {"sink_ftp", envelope({{"fileName", "out.csv"}}),
       "sink_ftp n1: no FTP resource configured (select a connection in the node panel)"},
      {"sink_ftp", envelope({{"remotePath", "/out/"}}, kClosedFtp),
       "sink_ftp n1: no file name: set the remote directory and the file name"},
  };
  for (const Case& c : cases) test::expect_refused_in_reading(c.type, c.spec, c.refusal);
}

constexpr const char* kUnsetSecret = "KX_DOCFLOW_UNSET_SECRET";

std::string secret_refusal(const char* type) {
  return fmt::format("{} n1: secret {} is not set: store it in the keyring or set the environment variable {}", type,
                     kUnsetSecret, kUnsetSecret);
}

std::string read_log(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A user name no other test logs in with: the server's log shows whether it was sent.
std::string unique_user(const char* tag) { return fmt::format("kxnosecret{}{}", ::getpid(), tag); }

// The FTP nodes against pyftpdlib (FTP) and sshd (SFTP): the refusal names the
// secret and the server's log never sees the login, while the same login with a
// plain wrong password does reach it.
TEST(RemoteSettingsReading, AnFtpPasswordWithoutItsSecretReachesNoServer) {
  KX_FTP_SERVER(ftp, "pyftpd", "ftp");
  KX_FTP_SERVER(sftp, "sshd", "sftp");
  const auto ssh_log = test_services::env("KX_TEST_SSH_LOG");
  ASSERT_TRUE(ssh_log.has_value());
  struct Server {
    const test::FtpTestServer& s;
    std::string log;
    const char* login;  // the line the log shows for a login, "{}" standing for the user
  };
  const Server servers[] = {{ftp, ftp.log, "USER {}\n"}, {sftp, *ssh_log, "Invalid user {} from"}};
  int n = 0;
  for (const Server& server : servers) {
    for (const char* type : {"source_ftp", "sink_ftp"}) {
      SCOPED_TRACE(fmt::format("{} on {}", type, server.s.server));
      const std::string user = unique_user(std::to_string(++n).c_str());
      Json resource = {{"protocol", server.s.params.protocol}, {"host", server.s.params.host},
                       {"port", server.s.params.port},         {"user", user},
                       {"password", fmt::format("${{{}}}", kUnsetSecret)}, {"connectTimeout", 10}};
      const Json props = {{"remotePath", server.s.remote("")}, {"fileName", "never.csv"}};
      std::optional<std::vector<Row>> input;
      if (std::string(type) == "sink_ftp") input = std::vector<Row>{test::text_row({{"a", Value(std::string("1"))}})};
      auto refused = test::dispatch_node(type, "n1", props, resource, input);
      EXPECT_EQ(test::error_of(refused), secret_refusal(type));

      resource["password"] = "wrong-password";
      auto tried = test::dispatch_node(type, "n1", props, resource, input);
      EXPECT_FALSE(tried.outcome.has_value());
      const std::string seen = fmt::format(fmt::runtime(server.login), user);
      EXPECT_TRUE(test::eventually([&] { return read_log(server.log).find(seen) != std::string::npos; }))
          << "the control login is not in the log";
      const std::string log = read_log(server.log);
      EXPECT_EQ(log.find(seen), log.rfind(seen)) << "the login was sent twice";
    }
  }
}

// The FTP source's listening trigger checks the folder outside the node's body: it
// refuses the same way before listing.
TEST(RemoteSettingsReading, TheListeningTriggerRefusesAPasswordWithoutItsSecret) {
  KX_FTP_SERVER(ftp, "pyftpd", "ftp");
  const std::string user = unique_user("trigger");
  auto spec = build_node_spec(envelope({{"remotePath", "/"}, {"fetchMode", "continuous"}},
                                       {{"protocol", "ftp"}, {"host", ftp.params.host}, {"port", ftp.params.port},
                                        {"user", user}, {"password", fmt::format("${{{}}}", kUnsetSecret)}}));
  ASSERT_TRUE(spec.has_value());
  FtpObservations seen;
  auto checked = check_ftp_trigger("n1", *spec, seen);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), secret_refusal("source_ftp"));
  EXPECT_EQ(read_log(ftp.log).find(fmt::format("USER {}\n", user)), std::string::npos);
}

// The SSH command node, with the password in its resource or in its own settings.
TEST(RemoteSettingsReading, AnSshPasswordWithoutItsSecretReachesNoServer) {
  KX_SSH_TEST_SERVER(server);
  const auto ssh_log = test_services::env("KX_TEST_SSH_LOG");
  ASSERT_TRUE(ssh_log.has_value());
  for (const bool in_resource : {true, false}) {
    SCOPED_TRACE(in_resource ? "resource" : "props");
    const std::string user = unique_user(in_resource ? "res" : "props");
    Json connection = {{"host", server.host}, {"port", server.port_text}, {"user", user}, {"authType", "password"},
                       {"password", fmt::format("${{{}}}", kUnsetSecret)}};
    Json props = {{"command", "echo reached"}};
    if (!in_resource) props.update(connection);
    auto refused = test::dispatch_node("ssh_exec", "n1", props, in_resource ? connection : Json(nullptr));
    EXPECT_EQ(test::error_of(refused), secret_refusal("ssh_exec"));
    EXPECT_EQ(read_log(*ssh_log).find(fmt::format("Invalid user {} from", user)), std::string::npos);
  }
}

}  // namespace
}  // namespace kx
