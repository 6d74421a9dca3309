#include "platform/child_groups.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace kx {
namespace child_groups_test {

// Starts `/bin/sh -c script` as the leader of a new process group.
pid_t start_group(const std::string& script) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::string shell = "/bin/sh", dash_c = "-c", text = script;
  char* argv[] = {shell.data(), dash_c.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, shell.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// True when no process of the group is left, reaping the ones of this process.
bool group_gone(pid_t group) {
  for (int i = 0; i < 250; ++i) {
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    if (::kill(-group, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ChildGroups, EndTerminatesEveryRecordedGroupAndKillsTheStubbornOnes) {
  // The second group ignores SIGTERM (and its sleep inherits that): only SIGKILL ends it.
  const pid_t polite = start_group("sleep 60 & wait");
  const pid_t stubborn = start_group("trap '' TERM; sleep 60 & wait");
  const pid_t unrecorded = start_group("sleep 60");
  ASSERT_GT(polite, 0);
  ASSERT_GT(stubborn, 0);
  ASSERT_GT(unrecorded, 0);
  ASSERT_TRUE(child_group_add(polite));
  ASSERT_TRUE(child_group_add(stubborn));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the shells set their traps

  child_groups_end(std::chrono::milliseconds(300));
  EXPECT_TRUE(group_gone(polite));
  EXPECT_TRUE(group_gone(stubborn));
  EXPECT_EQ(::kill(-unrecorded, 0), 0) << "a group that was not recorded was ended";

  child_group_remove(polite);
  child_group_remove(stubborn);
  ::kill(-unrecorded, SIGKILL);
  EXPECT_TRUE(group_gone(unrecorded));
}

TEST(ChildGroups, RemovedGroupIsLeftAlone) {
  const pid_t group = start_group("sleep 60");
  ASSERT_GT(group, 0);
  ASSERT_TRUE(child_group_add(group));
  child_group_remove(group);
  child_groups_end(std::chrono::milliseconds(100));
  EXPECT_EQ(::kill(-group, 0), 0);
  ::kill(-group, SIGKILL);
  EXPECT_TRUE(group_gone(group));
}

}  // namespace
}  // namespace kx
