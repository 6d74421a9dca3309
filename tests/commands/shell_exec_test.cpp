// The local shell command: results, start errors and the time limit that ends the
// whole process group.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "commands/shell_exec.hpp"
#include "commands_test_util.hpp"
#include "support/process_alive.hpp"

namespace kx {
namespace shell_exec_test {

using test::process_alive;

TEST(ShellExec, AnswersExitCodeAndOutputs) {
  TempFolder dir;
  struct Case {
    Json request;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{{"command", "echo two words"}}, 0, "two words\n", ""},
      {{{"command", "echo oops >&2; exit 3"}}, 3, "", "oops\n"},
      {{{"command", "echo \"$KX_A-$HOME\""}, {"env", {{"KX_A", "set"}, {"HOME", "/elsewhere"}}}},
       0,
       "set-/elsewhere\n",
       ""},
      {{{"command", "pwd"}, {"cwd", dir.path.string()}}, 0, dir.path.string() + "\n", ""},
      {{{"command", "printf 'a\\377b'"}},
       0,
       "a\xef\xbf\xbd"
       "b",
       ""},
      {{{"command", "kill -9 $$"}}, 137, "", ""},
      {{{"command", "cat"}, {"timeout_sec", 5}}, 0, "", ""},  // stdin is /dev/null
  };
  for (const Case& c : cases) {
    const CommandReply reply = invoke_command("shell_exec", {{"request", c.request}});
    ASSERT_TRUE(reply) << c.request.dump() << ": " << reply.error();
    EXPECT_EQ((*reply)["exit_code"], c.exit_code) << c.request.dump();
    EXPECT_EQ((*reply)["stdout"], c.out) << c.request.dump();
    EXPECT_EQ((*reply)["stderr"], c.err) << c.request.dump();
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"exit_code", "stdout", "stderr", "duration_ms"}));
  }
}

TEST(ShellExec, InheritsTheEnvironmentBesideTheAddedEntries) {
  ::setenv("KX_SHELL_INHERITED", "kept", 1);
  const CommandReply reply =
      shell_exec(ShellExecRequest{"echo $KX_SHELL_INHERITED $KX_ADDED", std::nullopt, std::nullopt,
                                  std::map<std::string, std::string>{{"KX_ADDED", "added"}}});
  ::unsetenv("KX_SHELL_INHERITED");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["stdout"], "kept added\n");
}

TEST(ShellExec, MissingWorkingFolderIsAStartError) {
  const CommandReply reply =
      shell_exec(ShellExecRequest{"true", "/no/such/folder", std::nullopt, std::nullopt});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Shell: start error \u2014 No such file or directory");
}

TEST(ShellExec, TimeLimitEndsTheWholeProcessGroup) {
  TempFolder dir;
  const std::string pid_file = dir / "grandchild.pid";
  const auto started = std::chrono::steady_clock::now();
  const CommandReply reply = shell_exec(
      ShellExecRequest{"sleep 30 & echo $! > '" + pid_file + "'; wait", std::nullopt, 1, std::nullopt});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Shell: timeout after 1s");
  EXPECT_LT(took, std::chrono::seconds(10));
  const int grandchild = std::stoi(file_text(pid_file));
  ASSERT_GT(grandchild, 0);
  for (int i = 0; i < 100 && process_alive(grandchild); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(process_alive(grandchild)) << "the background sleep outlived the time limit";
}

}  // namespace
}  // namespace kx
