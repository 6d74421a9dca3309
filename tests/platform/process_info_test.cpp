/*
 * Checks the ordering of process trees on made-up links, then the collection of real ones by
 * forking children and polling until they show up. Further tests cover the machine's memory
 * figures and the cutting of long thread names. The forking tests kill and reap their child before
 * asserting on the last snapshot, so a failed assertion there leaves no process running.
 */
#include "platform/process_info.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace kx {
namespace process_info_test {

TEST(ProcessTreeOrder, BreadthFirstWithoutLoops) {
  // 1 -> 2, 3; 2 -> 4; 3 -> 5; 6 is its own parent; 7 <-> 8 loop below 4.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> links{{4, 2}, {2, 1}, {5, 3}, {3, 1}, {6, 6}, {7, 4}, {8, 7}, {7, 8}};
  // Links are {child, parent}. From 1 the levels are 2 and 3, then 4 and 5, then 7, then 8; the
  // link that makes 7 a child of 8 is ignored because 7 is already listed. Process 6 is not
  // reachable from 1.
  auto order = process_tree_order(1, links);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 7, 8}));
  EXPECT_EQ(process_tree_order(6, links), (std::vector<std::uint32_t>{6}));
  // The root is listed even when no link mentions it.
  EXPECT_EQ(process_tree_order(9, {}), (std::vector<std::uint32_t>{9}));
}

TEST(CollectProcessTree, RootFirstThenAChild) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the child has become "sleep": its name and its command line, read one
  // after the other, may each still be the forked copy's.
  const std::vector<std::string> sleep_args{"sleep", "30"};
  std::vector<ProcessFigures> tree;
  // The pauses add up to about 10 seconds at most, well within the 30 seconds the child sleeps.
  for (int i = 0; i < 2000; ++i) {
    tree = collect_process_tree(current_process_id(), true);
    auto it = std::find_if(tree.begin(), tree.end(), [&](const ProcessFigures& p) { return p.pid == std::uint32_t(child); });
    if (it != tree.end() && it->name == "sleep" && it->args == sleep_args) break;  // exec done
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_GE(tree.size(), 2u);
  EXPECT_EQ(tree[0].pid, current_process_id());
  EXPECT_GT(tree[0].rss, 0u);
  auto it = std::find_if(tree.begin(), tree.end(), [&](const ProcessFigures& p) { return p.pid == std::uint32_t(child); });
  ASSERT_NE(it, tree.end());
  EXPECT_EQ(it->name, "sleep");
  EXPECT_EQ(it->ppid, current_process_id());
  EXPECT_EQ(it->args, sleep_args);
}

// A child forked by another thread than the main one, and that child's own child,
// belong to the tree: breadth first, the grandchild after its parent.
TEST(CollectProcessTree, ChildOfAnotherThreadAndItsChild) {
  pid_t shell = -1;
  std::thread([&shell] {
    // The child leads its own group, so the later kill of -shell reaches the shell and its sleep
    // together. The shell's "wait" keeps it alive as the parent of that sleep.
    shell = ::fork();
    if (shell == 0) {
      ::setpgid(0, 0);
      ::execlp("sh", "sh", "-c", "sleep 30 & wait", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }).join();
  ASSERT_GT(shell, 0);
  std::vector<ProcessFigures> tree;
  // Gives tree.size() when nothing matches, so an index below the size means found.
  auto position = [&](auto&& test) {
    return std::find_if(tree.begin(), tree.end(), test) - tree.begin();
  };
  std::ptrdiff_t shell_at = -1, sleep_at = -1;
  for (int i = 0; i < 2000; ++i) {
    tree = collect_process_tree(current_process_id(), true);
    shell_at = position([&](const ProcessFigures& p) { return p.pid == std::uint32_t(shell); });
    sleep_at = position([&](const ProcessFigures& p) { return p.ppid == std::uint32_t(shell) && p.name == "sleep"; });
    if (sleep_at < std::ptrdiff_t(tree.size())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-shell, SIGKILL);
  ::waitpid(shell, nullptr, 0);
  ASSERT_LT(sleep_at, std::ptrdiff_t(tree.size()));
  EXPECT_EQ(tree[0].pid, current_process_id());
  // Also fails if the shell is missing, as shell_at would then equal the tree size.
  EXPECT_LT(shell_at, sleep_at);
}

TEST(CollectProcessTree, RootOnlyWhenNotWholeTree) {
  auto tree = collect_process_tree(current_process_id(), false);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_FALSE(tree[0].name.empty());
}

TEST(MachineMemory, ReportsInstalledAndAvailable) {
  MachineMemory m = machine_memory();
  EXPECT_GT(m.total, 0u);
  EXPECT_LE(m.available, m.total);
}

TEST(ThreadName, LongNamesAreCutNotRefused) {
  // A separate thread takes the name, leaving that of the test runner's thread unchanged.
  std::thread t([] {
    // This name has 16 characters, while Linux allows 15 plus the terminating null, so the final
    // "r" is dropped.
    set_current_thread_name("kx-ndjson-writer");
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    EXPECT_STREQ(buf, "kx-ndjson-write");
  });
  t.join();
}

}  // namespace
}  // namespace kx
