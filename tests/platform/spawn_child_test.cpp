// Children start with only their standard descriptors, whatever this process
// holds open, and set up as their ChildSpec says (output, folder, environment, group).
#include "platform/spawn_child.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace kx {
namespace spawn_child_test {

struct Ran {
  std::string out;
  int status = -1;
};

// Starts a child from `child` with standard output into a pipe; its output and status.
Ran run(ChildSpec child) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  child.out_fd = out[1];
  auto pid = spawn_child(child);
  ::close(out[1]);
  Ran ran;
  if (!pid) {
    ADD_FAILURE() << pid.error();
    ::close(out[0]);
    return ran;
  }
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) ran.out.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(*pid, &ran.status, 0);
  return ran;
}

TEST(SpawnChild, ChildHoldsOnlyStandardDescriptors) {
  // Open without close-on-exec, as sockets accepted by a library may be.
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);
  const int leaked_file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked_file, 0);
  // The shell lists its own descriptors while it waits for `ls`.
  const Ran ran = run({.program = "/bin/sh", .args = {"-c", "ls /proc/$$/fd"}});
  ::close(leaked[0]);
  ::close(leaked[1]);
  ::close(leaked_file);
  EXPECT_EQ(ran.out, "0\n1\n2\n");
  EXPECT_EQ(ran.status, 0);
}

TEST(SpawnChild, FollowsTheSpec) {
  struct Case {
    const char* what;
    ChildSpec spec;
    std::string out;
  };
  const Case cases[] = {
      {"name on PATH", {.program = "echo", .args = {"a b", "c"}}, "a b c\n"},
      {"own environment",
       {.program = "/bin/sh", .args = {"-c", "echo $KX_ONLY"}, .env = std::vector<std::string>{"KX_ONLY=yes"}},
       "yes\n"},
      {"working folder", {.program = "pwd", .cwd = "/tmp"}, "/tmp\n"},
      {"standard input", {.program = "cat"}, ""},
      {"own group",
       {.program = "/bin/sh",
        .args = {"-c", "set -- $(cut -d' ' -f1,5 /proc/$$/stat); [ \"$1\" = \"$2\" ] && echo leader"},
        .own_group = true},
       "leader\n"},
  };
  for (const Case& c : cases) {
    const Ran ran = run(c.spec);
    EXPECT_EQ(ran.status, 0) << c.what;
    EXPECT_EQ(ran.out, c.out) << c.what;
  }
}

TEST(SpawnChild, FailsWithTheSystemsReason) {
  auto missing = spawn_child({.program = "/nonexistent/kx-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace spawn_child_test
}  // namespace kx
