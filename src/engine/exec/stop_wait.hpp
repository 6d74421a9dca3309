// Waits on a std::condition_variable that a stop request also ends. The standard
// std::condition_variable_any does this too, but it locks a mutex of its own on
// every wait and every notify, so each wake-up costs the woken thread a second
// sleep on that mutex (three futex calls instead of one). Here the stop request
// wakes the waiters through a callback registered only when a wait has to sleep.
//
// Use: declare a StopWake before the std::unique_lock it serves (it must be
// destroyed after the lock is released, as a callback running on another thread
// takes the same mutex), then call wait_unless_stopped with the lock held.
// One StopWake per waiting call; not shared between threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace kx {

class StopWake {
public:
  StopWake(std::mutex& mutex, std::condition_variable& cv) : mutex_(mutex), cv_(cv) {}
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  // Registers the wake-up for `stop` (once); called with the lock held.
  void arm(const std::stop_token& stop) {
    if (callback_ || !stop.stop_possible()) return;
    owner_ = std::this_thread::get_id();
    callback_.emplace(stop, Wake{this});
  }

private:
  struct Wake {
    StopWake* self;
    void operator()() const {
      // Taking the mutex orders the wake-up after a waiter's test of the stop; a stop
      // requested while arm registers runs here on the owner, which holds the mutex.
      if (std::this_thread::get_id() != self->owner_) {
        std::lock_guard taken(self->mutex_);
      }
      self->cv_.notify_all();
    }
  };

  std::mutex& mutex_;
  std::condition_variable& cv_;
  std::thread::id owner_;
  std::optional<std::stop_callback<Wake>> callback_;
};

// Waits until `ready()` holds or `stop` is requested; returns `ready()`. The lock
// is held on entry and on return.
template <class Ready>
bool wait_unless_stopped(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, StopWake& wake,
                         const std::stop_token& stop, Ready ready) {
  if (ready()) return true;
  if (stop.stop_requested()) return false;
  wake.arm(stop);
  cv.wait(lock, [&] { return ready() || stop.stop_requested(); });
  return ready();
}

// As wait_unless_stopped, giving up at `deadline` too.
template <class Clock, class Duration, class Ready>
bool wait_until_unless_stopped(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, StopWake& wake,
                               const std::stop_token& stop, std::chrono::time_point<Clock, Duration> deadline,
                               Ready ready) {
  if (ready()) return true;
  if (stop.stop_requested()) return false;
  wake.arm(stop);
  cv.wait_until(lock, deadline, [&] { return ready() || stop.stop_requested(); });
  return ready();
}

}  // namespace kx
