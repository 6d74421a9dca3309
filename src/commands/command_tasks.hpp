// The process-wide facility on which asynchronous commands run: every task gets a
// thread of its own ("kx-command"), started detached; any number run at once and
// none is tracked or cancelled. wait_command_tasks_idle lets tests and the
// program's shutdown wait until every started task has ended.
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace kx {

// Starts `task` on a thread of its own. If no thread can be created the task runs
// on the caller's thread, so it still runs exactly once.
void start_command_task(std::function<void()> task);

// Tasks started and not yet ended.
std::size_t command_tasks_running();

// Waits until no task runs or `limit` has passed; true when none runs.
bool wait_command_tasks_idle(std::chrono::milliseconds limit);

}  // namespace kx
