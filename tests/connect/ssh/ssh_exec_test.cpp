// SSH sessions and remote commands against the test sshd: the host-key check
// (unknown, changed, hashed, home from USERPROFILE), authentication by password
// and by key, both output streams read together, exit status, time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stop_token>
#include <thread>
#include <vector>

#include "connect/ssh/ssh_connect.hpp"
#include "connect/ssh/ssh_exec.hpp"
#include "support/process_alive.hpp"
#include "support/scoped_env.hpp"
#include "support/ssh_server.hpp"
#include "support/ssh_test_home.hpp"
#include "support/test_services.hpp"

namespace kx {
namespace ssh_exec_test {

using test::ScopedEnv;
using test::SshTestHome;

// The server, and a connection to it by `auth`.
#define KX_SSH_SERVER()                                          \
  KX_SSH_TEST_SERVER(server);                                    \
  auto connection = [&](std::string auth) {                      \
    SshConnection c;                                             \
    c.host = server.host;                                        \
    c.port = server.port;                                        \
    c.user = server.user;                                        \
    c.auth_type = std::move(auth);                               \
    c.password = server.password;                                \
    c.key_path = server.key_file;                                \
    c.connect_timeout_sec = 5;                                   \
    return c;                                                    \
  }

// Table test of ssh_connect. An empty error_start means the login has to succeed; otherwise the
// error has to begin with that text. Comparing the start alone lets the table leave out the detail
// that follows "[Session(" or "TCP connection failed", which depends on the library and the
// system.
TEST(SshConnect, Logins) {
  KX_SSH_SERVER();
  // Built before the first connection and alive until the loop ends, because the host key is
  // checked against this home's known_hosts before a login can succeed. Without the server's entry
  // the cases would end in the refusal that HostKeyRefusals expects.
  SshTestHome home(server.known_hosts);
  struct Case {
    const char* name;
    SshConnection c;
    std::string error_start;  // empty: connects
  };
  SshConnection by_name = connection("password");
  by_name.host = "localhost";
  SshConnection with_passphrase = connection("key_passphrase");
  with_passphrase.key_path = server.passphrase_key_file;
  with_passphrase.key_passphrase = server.passphrase;
  // Copied after the key path and passphrase are filled in, so it differs from the working case in
  // auth_type alone. Its failure therefore shows that "key" does not use the passphrase.
  SshConnection passphrase_ignored = with_passphrase;
  passphrase_ignored.auth_type = "key";
  SshConnection wrong_password = connection("password");
  wrong_password.password = "nope";
  SshConnection no_key = connection("key");
  no_key.key_path.reset();
  SshConnection refused_port = connection("password");
  // Relies on nothing listening on port 1 of the server's host, so that the connection fails at
  // the TCP step, before any host key or login is looked at.
  refused_port.port = 1;
  const Case cases[] = {
      {"password", connection("password"), ""},
      {"key", connection("key"), ""},
      {"key with passphrase", with_passphrase, ""},
      {"host name resolved", by_name, ""},
      {"passphrase ignored for auth key", passphrase_ignored, "SSH: key authentication failed \u2014 [Session("},
      {"wrong password", wrong_password, "SSH: password authentication failed \u2014 [Session("},
      {"key path missing", no_key, "SSH: key_path not configured"},
      {"auth type compared exactly", connection("Password"), "SSH: auth_type 'Password' not supported"},
      {"refused port", refused_port, "SSH: TCP connection failed \u2014 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = ssh_connect(c.c);
    if (c.error_start.empty()) {
      // The streamed session.error() is evaluated only when the expectation fails, so it is not
      // read from a session that holds a value.
      EXPECT_TRUE(session.has_value()) << session.error();
    } else {
      // ASSERT leaves the test here, because error() must not be read from an expected that holds
      // a value. The cases after a failing one are then not run.
      ASSERT_FALSE(session.has_value());
      EXPECT_EQ(session.error().substr(0, c.error_start.size()), c.error_start) << session.error();
    }
  }
}

// Each block has its own scope, so its home or environment objects are destroyed before the next
// block sets up different ones.
TEST(SshConnect, HostKeyRefusals) {
  KX_SSH_SERVER();
  {
    SshTestHome home(std::nullopt);
    auto session = ssh_connect(connection("password"));
    ASSERT_FALSE(session.has_value());
    const std::string path = home.known_hosts_path().string();
    EXPECT_EQ(session.error(), "SSH: host " + server.host + ":" + server.port_text + " is not in " + path +
                                   " \u2014 check its fingerprint with the server's administrator, then record it "
                                   "(ssh-keyscan -p " + server.port_text + " " + server.host + " >> known_hosts)");
  }
  {
    // A recorded key that differs has to be told apart from a missing one: this message must not
    // offer the ssh-keyscan hint, which would lead the user to record the unexpected key.
    SshTestHome home(server.known_hosts_wrong);
    auto session = ssh_connect(connection("password"));
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), "SSH: the host key of " + server.host + ":" + server.port_text + " does NOT match the one in " +
                                   home.known_hosts_path().string() +
                                   " \u2014 possible man-in-the-middle, connection refused");
  }
  {
    // Both variables have to be absent, because USERPROFILE is used when HOME is missing, as
    // HashedEntriesAndProfileHome shows.
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv no_profile("USERPROFILE", std::nullopt);
    auto session = ssh_connect(connection("password"));
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), "SSH: home folder not found, cannot read known_hosts");
  }
}

TEST(SshConnect, HashedEntriesAndProfileHome) {
  KX_SSH_SERVER();
  SshTestHome home(server.known_hosts);
  const std::string file = home.known_hosts_path().string();
  // ssh-keygen -H rewrites the file in place with hashed host names, so the test needs that
  // program on the PATH. A status other than 0 ends the test, since the file would then prove
  // nothing.
  ASSERT_EQ(std::system(("ssh-keygen -q -H -f " + file + " >/dev/null 2>&1").c_str()), 0);
  std::ifstream hashed(file);
  std::stringstream text;
  text << hashed.rdbuf();
  // Guards the login below: had the address stayed in plain text, the connection would succeed
  // without a hashed entry ever being matched.
  ASSERT_EQ(text.str().find("127.0.0.1"), std::string::npos) << "ssh-keygen -H left plain host names";
  EXPECT_TRUE(ssh_connect(connection("password")).has_value());

  // With HOME gone and USERPROFILE set to the same folder, the second login can find known_hosts
  // through USERPROFILE alone. Both objects are declared after `home`, so they are destroyed
  // before it.
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv profile("USERPROFILE", home.folder.path.string());
  auto session = ssh_connect(connection("password"));
  EXPECT_TRUE(session.has_value()) << session.error();
}

TEST(SshExec, OutputsExitAndLimits) {
  KX_SSH_SERVER();
  SshTestHome home(server.known_hosts);
  // The doubled backslashes reach the remote shell as \n, and its printf turns them into line
  // breaks. The command writes to both streams and ends with 3, so one run checks that the streams
  // are kept apart and that a non-zero exit is a result, not an error.
  auto both = ssh_exec_blocking(connection("key"), "printf 'a\\nb\\n'; printf 'oops' >&2; exit 3");
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(both->out, "a\nb\n");
  EXPECT_EQ(both->err, "oops");
  EXPECT_EQ(both->exit_code, 3);

  // 3 MiB on the error output before anything on the standard output.
  auto flood = ssh_exec_blocking(connection("key"), "head -c 3145728 /dev/zero | tr '\\0' x >&2; echo done", 30);
  // The echo runs only after the flood has been written. A reader that waited for the end of
  // standard output first would let the channel window fill and never get there; the limit of 30 s
  // turns such a stall into a failure here.
  ASSERT_TRUE(flood.has_value()) << flood.error();
  EXPECT_EQ(flood->err.size(), 3145728u);
  EXPECT_EQ(flood->out, "done\n");

  auto killed = ssh_exec_blocking(connection("key"), "kill -9 $$");
  ASSERT_TRUE(killed.has_value()) << killed.error();
  // The shell kills itself by its own process id, so the server has no exit status to report. The
  // call still returns a result, with -1 in place of the status.
  EXPECT_EQ(killed->exit_code, -1);

  const auto start = std::chrono::steady_clock::now();
  auto slow = ssh_exec_blocking(connection("key"), "sleep 60", 1);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "SSH: timeout after 1s");
  // The limit is 1 s and the sleep 60 s, so a bound of 5 s shows that the call did not wait for
  // the command, while leaving about 4 s for the login and a slow machine.
  EXPECT_LT(took, std::chrono::seconds(5));

  auto binary = ssh_exec_blocking(connection("key"), "printf '\\377'");
  // Octal 377 is the byte 0xFF, which cannot occur in UTF-8. The whole call then fails, so the
  // caller gets neither partial output nor the exit code.
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error(), "SSH: stdout read error \u2014 stream did not contain valid UTF-8");

  EXPECT_TRUE(ssh_probe(connection("password")).has_value());
}

// A command given up at its time limit or by a stop does not run on at the server.
TEST(SshExec, GivenUpCommandEndsOnTheServer) {
  KX_SSH_SERVER();
  SshTestHome home(server.known_hosts);
  struct Case {
    const char* name;
    const char* seconds;  // a sleep no other test runs
    std::optional<std::uint64_t> limit;
    const char* error;
  } cases[] = {{"time limit", "60.125", 1, "SSH: timeout after 1s"}, {"stop", "60.375", std::nullopt, "SSH: stopped"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    std::thread stopper;
    // Only the case without a time limit needs the thread; in the other one `stopper` stays empty
    // and is not joinable.
    if (!c.limit) {
      stopper = std::thread([&] {
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits until the sleep is seen running, so that the stop meets a running command and not
        // the login. After 10 s the stop is requested anyway, or the call in the main thread could
        // last the full 60 s.
        while (test::processes_running({"sleep", c.seconds}) == 0 && std::chrono::steady_clock::now() < by)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    auto ran = ssh_exec_blocking(connection("key"), std::string("sleep ") + c.seconds, c.limit, stop.get_token());
    // Joined before the first ASSERT: leaving the scope with a joinable std::thread would end the
    // whole program, and the thread uses `c` and `stop` by reference.
    if (stopper.joinable()) stopper.join();
    // Covers the login, the wait for the sleep to appear and the giving up. It is shorter than the
    // stopper's 10 s, so a sleep that never appeared fails here too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error(), c.error);
    // The process may end a little after the call has returned, so its end is polled for up to 5
    // s. Together with the 8 s above that is far below 60 s, so the sleep cannot have run out by
    // itself.
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (test::processes_running({"sleep", c.seconds}) > 0 && std::chrono::steady_clock::now() < by)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(test::processes_running({"sleep", c.seconds}), 0);
  }
}

}  // namespace ssh_exec_test
}  // namespace kx
