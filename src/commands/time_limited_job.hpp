// Blocking work raced against a time limit: the work runs as a command task of its
// own and the caller waits for it at most `limit`. The work is asked first, so work
// that has finished when the limit passes counts as finished, and a limit of 0 only
// takes a result that is already there. At the limit only the wait ends: the work
// runs to its own end and its result is then dropped. A limit too large for a
// deadline waits without one. Thread-safe; the work owns what it captures.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "commands/command_tasks.hpp"

namespace kx {

template <class T>
struct TimedJobOutcome {
  std::optional<T> value;              // the work's result when it finished in time
  std::optional<std::string> failure;  // the work threw: its description
  bool timed_out() const { return !value && !failure; }
};

// The time limit, in whole seconds, to give the work's own waits when the race's limit is
// `limit_sec`: a few seconds past it, so that the race's limit decides (a machine busy enough
// to wake the waiter that late would be needed for the work's own to come first), and the
// dropped work still ends by itself soon after.
inline std::uint64_t own_limit_beyond(std::uint64_t limit_sec) {
  constexpr std::uint64_t kMargin = 5;
  constexpr std::uint64_t kMost = 86400;
  return std::min(limit_sec, kMost) + kMargin;
}

template <class T, class Work>
TimedJobOutcome<T> run_within_limit(Work work, std::chrono::seconds limit) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<TimedJobOutcome<T>> outcome;  // set once, when the work ends
  };
  auto shared = std::make_shared<Shared>();
  start_command_task([shared, work = std::move(work)]() mutable {
    TimedJobOutcome<T> outcome;
    try {
      outcome.value.emplace(work());
    } catch (const std::exception& e) {
      outcome.failure = e.what();
    } catch (...) {
      outcome.failure = "the job ended with an unknown exception";
    }
    std::lock_guard lock(shared->mutex);
    shared->outcome.emplace(std::move(outcome));
    shared->finished.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now);
  const auto done = [&] { return shared->outcome.has_value(); };
  if (limit >= room) {
    shared->finished.wait(lock, done);
  } else if (!shared->finished.wait_until(lock, now + limit, done)) {
    return {};
  }
  return std::move(*shared->outcome);
}

}  // namespace kx
