// The FTP commands through the dispatcher against vsftpd (LIST, FTPS), pyftpdlib
// (MLSD, FTPS) and sshd (SFTP): the connection test, listing with pattern and
// recursion, reading, writing (folders made, atomic replacement over an existing
// file), credentials given as secret references, and the failing settings: wrong
// password, closed port, silent server, untrusted certificate, unknown host key,
// unsupported protocol. FTPS also with the CA in the system's store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "commands/command_tasks.hpp"
#include "commands_test_util.hpp"
#include "connect/tls/tls_trust.hpp"
#include "engine/secrets/secret_store.hpp"
#include "support/free_port.hpp"
#include "support/ftp_servers.hpp"
#include "support/system_trust.hpp"

namespace kx {
namespace ftp_commands_test {

using test::FtpTestServer;
namespace fs = std::filesystem;

// Makes the process trust the CA file named by an environment variable for as long as the object
// lives.
struct TrustCa {
  explicit TrustCa(const char* variable = "KX_TEST_CA_FILE") {
    tls_set_ca_file_override(test_services::env(variable).value_or(""));
  }
  // Clears the override and does not bring back an earlier one. When two of these are nested, the
  // end of the inner one also ends the effect of the outer, so code after the inner scope must not
  // count on the outer CA.
  ~TrustCa() { tls_set_ca_file_override(""); }
};

// The process id separates test processes running at the same time, the counter separates calls
// within one: for example "cmd4242_ftps_1" and then "cmd4242_ftps_2".
std::string unique_folder(const std::string& tag) {
  static int counter = 0;
  return fmt::format("cmd{}_{}_{}", ::getpid(), tag, ++counter);
}

// The record as the front end sends it, with `overrides` on top.
Json connection_json(const FtpConnectionParams& p, Json overrides = Json::object()) {
  Json c{{"protocol", p.protocol}, {"host", p.host}, {"port", p.port}, {"user", p.user},
         {"password", p.password.value_or("")}, {"connectTimeout", 10}};
  // update replaces fields that exist and adds those that do not, so a test can swap the port or
  // password and also bring in fields such as authType.
  c.update(overrides);
  return c;
}

// The environment variable that holds the server's password.
std::string password_variable(const FtpTestServer& s) {
  if (s.server == "sshd") return "KX_TEST_SSH_PASSWORD";
  return s.server == "vsftpd" ? "KX_TEST_FTP_PASSWORD" : "KX_TEST_PYFTP_PASSWORD";
}

// A folder gets a trailing slash, so one comparison checks both path and kind. Being a set, the
// result does not depend on the order in which a server lists its entries.
std::set<std::string> listed_paths(const Json& entries) {
  std::set<std::string> out;
  for (const Json& e : entries) out.insert(e.at("path").get<std::string>() + (e.at("is_dir").get<bool>() ? "/" : ""));
  return out;
}

// Reads the local disk, where names starting with a dot are included, so temporary files show up
// in the result.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Carries no state of its own; the parameter is the server's name and the protocol to speak with
// it.
class FtpCommands : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(FtpCommands, TestListReadWrite) {
  const auto [server, protocol] = GetParam();
  KX_FTP_SERVER(s, server, protocol);
  TrustCa trust;
  const bool sftp = s.server == "sshd";
  // The password as a secret reference: expanded for the call, masked in answers.
  const Json connection = connection_json(s.params, {{"password", "${" + password_variable(s) + "}"}});

  // The label depends on server and protocol together, and the expected message starts with it.
  const std::string label = sftp ? "SFTP" : (s.params.protocol == "ftps" ? "FTPS (TLS)" : "FTP");
  auto tested = invoke_command("ftp_test", {{"connection", connection}});
  ASSERT_TRUE(tested.has_value()) << tested.error();
  // Another test gives the user as a secret reference, which makes it a value to mask.
  EXPECT_EQ(tested->at("message"), mask_secret_values(fmt::format("{} connected to {}:{} as {}", label, s.params.host,
                                                                  s.params.port, s.params.user)));
  EXPECT_EQ(tested->at("ok"), true);
  std::vector<std::string> keys;
  for (const auto& [key, value] : tested->items()) keys.push_back(key);
  // A vector keeps the order, so the answer's fields are checked for their sequence too.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "message", "elapsed_ms"}));
  EXPECT_TRUE(tested->at("elapsed_ms").is_number_unsigned());

  const std::string rel = unique_folder(protocol);
  // The same folder has two names: base is the path the server understands, and s.root / rel is
  // where the files lie on the local disk. Commands get the first, and checks on the stored result
  // use the second.
  const std::string base = s.remote(rel);
  test::put_remote_file(s, rel + "/a.csv", "id\n1\n");
  test::put_remote_file(s, rel + "/empty.txt", "");
  test::put_remote_file(s, rel + "/latin.txt", "caf\xE9");
  test::put_remote_file(s, rel + "/sub/b.csv", "id\n2\n");
  test::put_remote_file(s, rel + "/sub/deep/c.csv", "id\n3\n");
  test::put_remote_file(s, rel + "/sub/deep/d.txt", "d");

  // Asked for with a trailing slash, yet the expected paths have a single one between folder and
  // name.
  auto flat = invoke_command("ftp_list", {{"connection", connection}, {"remotePath", base + "/"}});
  ASSERT_TRUE(flat.has_value()) << flat.error();
  // Without recursion the subfolder appears as an entry, but nothing from inside it does.
  EXPECT_EQ(listed_paths(*flat), (std::set<std::string>{base + "/a.csv", base + "/empty.txt", base + "/latin.txt",
                                                        base + "/sub/"}));
  for (const Json& e : *flat) {
    if (e.at("name") != "a.csv") continue;
    // "id\n1\n" is two letters, a line break, a digit and a line break: 5 bytes.
    EXPECT_EQ(e.at("size"), 5);
    // 25 characters fit a date of 10, the T, a time of 8 and a zone offset of 6.
    EXPECT_EQ(e.at("modified_at").get<std::string>().size(), 25u) << e.dump();
    std::vector<std::string> entry_keys;
    for (const auto& [key, value] : e.items()) entry_keys.push_back(key);
    EXPECT_EQ(entry_keys, (std::vector<std::string>{"name", "path", "is_dir", "size", "modified_at"}));
  }
  // Recursion goes through folders whose names do not match the pattern.
  auto deep = invoke_command("ftp_list", {{"connection", connection}, {"remotePath", base},
                                          {"pattern", "*.csv"}, {"recursive", true}});
  ASSERT_TRUE(deep.has_value()) << deep.error();
  // Folders do not match "*.csv" and are left out themselves, though their content is searched;
  // d.txt is reached and dropped by the pattern.
  EXPECT_EQ(listed_paths(*deep),
            (std::set<std::string>{base + "/a.csv", base + "/sub/b.csv", base + "/sub/deep/c.csv"}));

  struct Read {
    const char* file;
    std::string answer;  // the text, or the start of the error
    bool ok;
  } reads[] = {
      {"a.csv", "id\n1\n", true},
      {"empty.txt", "", true},
      {"latin.txt", fmt::format("'{}/latin.txt' is not UTF-8 text: invalid utf-8 sequence of 1 bytes from index 3", base),
       false},
      {"nope.txt", sftp ? "SFTP open '" : "FTP retr '", false},
  };
  // In latin.txt the letters c, a, f fill positions 0 to 2, so the lone byte 0xE9 is reported at
  // index 3. An empty file is a success with empty text, not an error.
  for (const Read& r : reads) {
    SCOPED_TRACE(r.file);
    auto got = invoke_command("ftp_read", {{"connection", connection}, {"remotePath", base + "/" + r.file}});
    ASSERT_EQ(got.has_value(), r.ok) << (got ? got->dump() : got.error());
    if (r.ok) {
      EXPECT_EQ(*got, r.answer);
    } else {
      EXPECT_TRUE(got.error().starts_with(r.answer)) << got.error();
    }
  }

  // The three contents of this file have to be written in this order. The first is 26 bytes, the
  // atomic write puts 9 in its place, and the write in place then stores 5, so a missing
  // truncation would leave the end of the longer text behind.
  test::put_remote_file(s, rel + "/out/keep.csv", "old content that is longer");
  struct Write {
    const char* name;
    std::string file;
    std::string content;
    Json options;
    // For FTP the expected start stops after "55", which accepts both 550 and 553 as the server's
    // refusal. For SFTP it stops inside the temporary name, whose remaining characters cannot be
    // known in advance.
    std::string error;  // empty: the content is stored
  } writes[] = {
      // Folders are made on SFTP only; FTP stores in place and makes none.
      {"new folders", "new/a/b.csv", "x,y\n", Json::object(), sftp ? "" : fmt::format("FTP put '{}/new/a/b.csv': 55", base)},
      {"folders not asked for", "none/b.csv", "x", {{"createDirs", false}},
       sftp ? fmt::format("SFTP create '{}/none/.b.csv.kx-", base) : fmt::format("FTP put '{}/none/b.csv': 55", base)},
      {"atomic over an existing file", "out/keep.csv", "ünïcode", Json::object(), ""},
      {"in place, truncating", "out/keep.csv", "short", {{"atomic", false}}, ""},
      {"empty", "out/empty.csv", "", Json::object(), ""},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.name);
    Json args{{"connection", connection}, {"remotePath", base + "/" + w.file}, {"content", w.content}};
    // The options are arguments of the command beside connection and content, not fields of the
    // connection.
    args.update(w.options);
    auto stored = invoke_command("ftp_write", args);
    if (!w.error.empty()) {
      ASSERT_FALSE(stored.has_value()) << stored->dump();
      EXPECT_TRUE(stored.error().starts_with(w.error)) << stored.error();
      continue;
    }
    ASSERT_TRUE(stored.has_value()) << stored.error();
    // "ünïcode" has 7 characters, but ü and ï take two bytes each in UTF-8, so 9 is expected.
    EXPECT_EQ(*stored, w.content.size());  // bytes, not characters
    // Read from the server's folder on disk and not through ftp_read, so an error common to
    // reading and writing cannot hide.
    EXPECT_EQ(test::read_local(s.root / rel / w.file), w.content);
  }
  // No temporary file or moved-aside old copy is left beside the written files.
  EXPECT_EQ(folder_names(s.root / rel / "out"), (std::vector<std::string>{"empty.csv", "keep.csv"}));
}

// Each pair runs the whole test once. The last argument builds names such as "vsftpd_ftps", since
// gtest accepts only letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(Servers, FtpCommands,
                         ::testing::Values(std::pair{"vsftpd", "ftp"}, std::pair{"vsftpd", "ftps"},
                                           std::pair{"pyftpd", "ftp"}, std::pair{"pyftpd", "ftps"},
                                           std::pair{"sshd", "sftp"}),
                         [](const auto& info) { return std::string(info.param.first) + "_" + info.param.second; });

// A failing setting is an answer with ok false; the command itself fails only for
// an unsupported protocol.
TEST(FtpCommandsFailures, ConnectionTestAnswers) {
  KX_FTP_SERVER(ftp, "pyftpd", "ftps");
  KX_FTP_SERVER(ssh, "sshd", "sftp");
  TrustCa trust;
  const std::uint16_t closed = test::unused_loopback_port();
  std::uint16_t silent = 0;
  // Fills in the port and returns the open socket, which has to stay open until the table has run.
  // Closing it earlier would turn the silent server into a closed port, with another error.
  const int silent_fd = test::silent_loopback_listener(silent);
  const std::string ftp_at = fmt::format("127.0.0.1:{}", ftp.params.port);
  // The server settings are held by reference, so both server objects must outlive the table, as
  // they do here.
  struct Case {
    const char* name;
    const FtpConnectionParams& server;
    Json overrides;
    std::string message;  // its start
    // Set only for the silent servers, where the limit of 1 s has to pass before the answer: at
    // least 1000 ms. The other failures may come at once.
    std::uint64_t at_least_ms = 0;
  } cases[] = {
      {"ftp wrong password", ftp.params, {{"protocol", "ftp"}, {"password", "nope"}}, "FTP login: 530"},
      {"ftps wrong password", ftp.params, {{"password", "nope"}}, "FTPS login: 530"},
      {"sftp wrong password", ssh.params, {{"password", "nope"}}, "SSH password auth failed: "},
      {"sftp key login without a key file", ssh.params, {{"authType", "key"}, {"keyPath", ""}}, "keyPath not specified"},
      {"ftp closed port", ftp.params, {{"protocol", "ftp"}, {"port", closed}},
       fmt::format("FTP connection to 127.0.0.1:{}: ", closed)},
      {"sftp closed port", ssh.params, {{"port", closed}}, fmt::format("TCP connection failed to 127.0.0.1:{}: ", closed)},
      {"ftp limit 0", ftp.params, {{"connectTimeout", 0}}, fmt::format("Timeout: no response from {} within 0s", ftp_at)},
      {"ftp silent server", ftp.params, {{"port", silent}, {"connectTimeout", 1}},
       fmt::format("Timeout: no response from 127.0.0.1:{} within 1s", silent), 1000},
      {"sftp silent server", ssh.params, {{"port", silent}, {"connectTimeout", 1}},
       fmt::format("Timeout: no response from 127.0.0.1:{} within 1s", silent), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same base record serves both servers; what makes a case fail lies in its overrides
    // alone.
    auto answer = invoke_command("ftp_test", {{"connection", connection_json(c.server, c.overrides)}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("ok"), false);
    const std::string message = answer->at("message").get<std::string>();
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(message.starts_with(c.message)) << message;
    EXPECT_GE(answer->at("elapsed_ms").get<std::uint64_t>(), c.at_least_ms);
    // Not the default limit of 10 s.
    EXPECT_LT(answer->at("elapsed_ms").get<std::uint64_t>(), 9000u);
  }

  // A user name given as a secret reference is expanded and masked in the answer.
  auto masked = invoke_command("ftp_test", {{"connection", connection_json(ftp.params, {{"user", "${KX_TEST_PYFTP_USER}"}})}});
  ASSERT_TRUE(masked.has_value()) << masked.error();
  // The address stays readable and only the user name is replaced, because that value came from a
  // secret reference.
  EXPECT_EQ(masked->at("message"), fmt::format("FTPS (TLS) connected to {} as ***", ftp_at));

  {
    // Takes the place of the outer CA for this block. The server and its password are unchanged,
    // so the failure comes from the certificate, before any login.
    TrustCa untrusted("KX_TEST_UNTRUSTED_CA_FILE");
    auto answer = invoke_command("ftp_test", {{"connection", connection_json(ftp.params)}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("ok"), false);
    EXPECT_TRUE(answer->at("message").get<std::string>().starts_with("FTPS (AUTH TLS) with " + ftp_at + ": "))
        << answer->dump();
  }
  {
    // Here the known hosts hold a key that does not match the server's. No CA matters for SSH, so
    // the end of the block above does not affect this case.
    test::SshTestHome changed_key(test_services::env("KX_TEST_SSH_KNOWN_HOSTS_WRONG"));
    auto answer = invoke_command("ftp_test", {{"connection", connection_json(ssh.params)}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("ok"), false);
    EXPECT_NE(answer->at("message").get<std::string>().find("host key"), std::string::npos) << answer->dump();
  }

  // Names are matched exactly: another case, a trailing blank and an empty name are all refused,
  // and the message quotes the name as it was given.
  for (const char* protocol : {"FTP", "Sftp", "ftp ", ""}) {
    SCOPED_TRACE(protocol);
    auto refused = invoke_command("ftp_test", {{"connection", connection_json(ftp.params, {{"protocol", protocol}})}});
    // Here the command itself fails, whereas the cases above succeed as commands and carry ok
    // false.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), fmt::format("Protocol '{}' not supported. Use: ftp, ftps, sftp", protocol));
  }
  ::close(silent_fd);
  EXPECT_TRUE(wait_command_tasks_idle(std::chrono::seconds(30)));  // the dropped attempts end by themselves
}

// As a user's program: both FTPS servers are reached when their CA is in the system's
// store, and refused when another CA is there instead.
TEST(FtpCommandsFailures, FtpsTrustsTheSystemStore) {
  KX_FTP_SERVER(vs, "vsftpd", "ftps");
  KX_FTP_SERVER(py, "pyftpd", "ftps");
  // From here on, trusted says which of the two outcomes is expected. The test sets no CA override
  // itself, so the system's store decides.
  KX_UNDER_SYSTEM_TRUST(trusted);
  for (const FtpTestServer* s : {&vs, &py}) {
    SCOPED_TRACE(s->server);
    auto answer =
        invoke_command("ftp_test", {{"connection", connection_json(s->params, {{"connectTimeout", 60}})}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const std::string at = fmt::format("127.0.0.1:{}", s->params.port);
    EXPECT_EQ(answer->at("ok"), trusted) << answer->dump();
    // The plus signs bind more tightly than the conditional, so the closing ": " belongs only to
    // the refusal, where the cause follows it. The success text continues with the user name
    // instead.
    EXPECT_TRUE(answer->at("message").get<std::string>().starts_with(
        trusted ? "FTPS (TLS) connected to " + at : "FTPS (AUTH TLS) with " + at + ": "))
        << answer->dump();
  }
}

// The file commands fail with the client's text.
TEST(FtpCommandsFailures, FileCommandErrors) {
  KX_FTP_SERVER(vs, "vsftpd", "ftp");
  KX_FTP_SERVER(py, "pyftpd", "ftp");
  KX_FTP_SERVER(ssh, "sshd", "sftp");
  // Upper case is enough to be refused, and each of the three commands is tried with it, so the
  // protocol check is proved for listing, reading and writing.
  const Json upper = connection_json(vs.params, {{"protocol", "FTP"}});
  const Json wrong = connection_json(vs.params, {{"password", "nope"}});
  const Json sftp_wrong = connection_json(ssh.params, {{"password", "nope"}});
  // Unlike ftp_test, these commands have no ok field to carry a failure, so a wrong password or a
  // missing folder is an error of the call itself. The last case never gets as far as the server's
  // answer: a number given as content is rejected while the arguments are read, and the text names
  // both the argument and the command.
  struct Case {
    const char* command;
    Json args;
    std::string error;  // its start
  } cases[] = {
      {"ftp_list", {{"connection", upper}, {"remotePath", "/"}}, "Protocol 'FTP' not supported"},
      {"ftp_read", {{"connection", upper}, {"remotePath", "/a"}}, "Protocol 'FTP' not supported"},
      {"ftp_write", {{"connection", upper}, {"remotePath", "/a"}, {"content", ""}}, "Protocol 'FTP' not supported"},
      {"ftp_list", {{"connection", wrong}, {"remotePath", "/"}}, "FTP login: 530"},
      {"ftp_write", {{"connection", wrong}, {"remotePath", "/a"}, {"content", "x"}}, "FTP login: 530"},
      {"ftp_read", {{"connection", sftp_wrong}, {"remotePath", "/a"}}, "SSH password auth failed: "},
      // vsftpd lists a missing folder as empty; pyftpdlib refuses MLSD and LIST.
      {"ftp_list", {{"connection", connection_json(py.params)}, {"remotePath", "/no-such-folder"}},
       "FTP list '/no-such-folder': 550"},
      {"ftp_list", {{"connection", connection_json(ssh.params)}, {"remotePath", ssh.remote("no-such-folder")}},
       "SFTP readdir '" + ssh.remote("no-such-folder") + "': "},
      {"ftp_write", {{"connection", connection_json(vs.params)}, {"remotePath", "/a"}, {"content", 5}},
       "invalid args `content` for command `ftp_write`: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto reply = invoke_command(c.command, c.args);
    ASSERT_FALSE(reply.has_value()) << reply->dump();
    // Only the start is compared, because what follows is the server's or library's own wording.
    EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
  }
}

}  // namespace ftp_commands_test
}  // namespace kx
