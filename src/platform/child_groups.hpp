// The process groups this program started and that may still be running, so
// that an exit in a hurry (the second console interrupt) can end them instead of
// leaving them to outlive the program. The table has fixed slots of atomics:
// adding and removing take no lock and allocate nothing, and `child_groups_end`
// is async-signal-safe. Any thread; a signal handler may call `child_groups_end`.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace kx {

inline constexpr std::chrono::milliseconds kChildGroupGrace{2000};

// Records a group (its leader's process id); false when every slot is taken.
bool child_group_add(pid_t group);
// Forgets a group, once its leader has been waited for.
void child_group_remove(pid_t group);

// Sends SIGTERM to every recorded group, waits until they have ended or `grace`
// has passed, then sends SIGKILL to the groups still running. Children of this
// process found ended on the way are reaped.
void child_groups_end(std::chrono::milliseconds grace = kChildGroupGrace);

}  // namespace kx
