/*
 * Runs each command on a detached thread and keeps a shared count, under one mutex, that lets a
 * caller wait until none is running.
 */
#include "commands/command_tasks.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process_info.hpp"

namespace kx {
namespace {

struct TaskCount {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};

TaskCount& task_count() {
  static auto* count = new TaskCount;  // outlives detached threads at exit
  return *count;
}

void task_ended() {
  TaskCount& count = task_count();
  std::lock_guard lock(count.mutex);
  if (--count.running == 0) count.idle.notify_all();
}

}  // namespace

void start_command_task(std::function<void()> task) {
  {
    // Counted before the thread exists, so a wait that begins right after this call returns cannot
    // miss the task.
    std::lock_guard lock(task_count().mutex);
    ++task_count().running;
  }
  // Shared ownership keeps the task available to the fallback below when the thread cannot be
  // created.
  auto shared = std::make_shared<std::function<void()>>(std::move(task));
  auto body = [shared] {
    (*shared)();
    task_ended();
  };
  try {
    std::thread([body] {
      set_current_thread_name("kx-command");
      body();
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started: the task runs here, and the caller blocks until it ends.
    body();
  }
}

std::size_t command_tasks_running() {
  std::lock_guard lock(task_count().mutex);
  return task_count().running;
}

bool wait_command_tasks_idle(std::chrono::milliseconds limit) {
  TaskCount& count = task_count();
  std::unique_lock lock(count.mutex);
  return count.idle.wait_for(lock, limit, [&] { return count.running == 0; });
}

}  // namespace kx
