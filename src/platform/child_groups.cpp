/*
 * Keeps a fixed table of process group ids, where zero marks a free slot and compare-and-swap
 * claims or clears one. Ending sends SIGTERM to the recorded groups, polls until none is running
 * or the grace is used up, then sends SIGKILL.
 */
#include "platform/child_groups.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace kx {
namespace {

constexpr std::size_t kSlots = 256;
constexpr long kPollNanos = 20'000'000;

std::array<std::atomic<pid_t>, kSlots> g_groups{};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// True while the group has a member that is not a zombie of ours; reaps ours.
bool group_running(pid_t group) {
  int status = 0;
  while (::waitpid(-group, &status, WNOHANG) > 0) {
  }
  // Signal 0 delivers nothing and only tests for existence; EPERM still means that a member
  // exists.
  return ::kill(-group, 0) == 0 || errno == EPERM;
}

}  // namespace

bool child_group_add(pid_t group) {
  for (auto& slot : g_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group)) return true;
  }
  return false;
}

void child_group_remove(pid_t group) {
  for (auto& slot : g_groups) {
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void child_groups_end(std::chrono::milliseconds grace) {
  bool any = false;
  for (auto& slot : g_groups) {
    if (const pid_t group = slot.load(); group > 0) {
      ::kill(-group, SIGTERM);
      any = true;
    }
  }
  if (!any) return;
  // The default 2000 ms gives 2,000,000,000 / 20,000,000 = 100 polls; a grace under 20 ms gives
  // none, so SIGKILL follows at once.
  const long polls = static_cast<long>(grace.count() * 1'000'000 / kPollNanos);
  for (long n = 0; n < polls; ++n) {
    bool running = false;
    for (auto& slot : g_groups) {
      // The call stands left of `||` so that each group is reaped even when another is already
      // known to run.
      if (const pid_t group = slot.load(); group > 0) running = group_running(group) || running;
    }
    if (!running) return;
    const timespec pause{0, kPollNanos};
    ::nanosleep(&pause, nullptr);
  }
  for (auto& slot : g_groups) {
    if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
  }
}

}  // namespace kx
