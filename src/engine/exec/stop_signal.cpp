/*
 * Keeps a stop request as three stop sources in a state shared by all copies of the signal. A
 * request raises its own source and the weaker ones; queries and tokens read the sources directly,
 * while the waits sleep on a condition variable tied to the weakest source. No source is ever
 * reset, so the strength cannot fall.
 */
#include "engine/exec/stop_signal.hpp"

#include <condition_variable>
#include <mutex>

namespace kx {

struct StopSignal::State {
  std::stop_source source;
  std::stop_source cut;
  std::stop_source abandoned;
  std::mutex mutex;
  std::condition_variable_any changed;
};

StopSignal::StopSignal() : state_(std::make_shared<State>()) {}

// The strongest source is raised first, so that a node woken by a weaker token
// already sees the whole strength asked for.
void StopSignal::request(StopStrength strength) const {
  if (strength >= StopStrength::Abandon) state_->abandoned.request_stop();
  if (strength >= StopStrength::Stop) state_->cut.request_stop();
  if (strength >= StopStrength::Graceful) {
    {
      // The mutex keeps the request from falling between a waiter's test and its sleep, which
      // would lose the wake-up. Callbacks on `token()` run inside this call with the mutex held,
      // so they must not wait on this signal.
      std::lock_guard lock(state_->mutex);
      state_->source.request_stop();
    }
    state_->changed.notify_all();
  }
}

StopStrength StopSignal::strength() const {
  if (is_abandoned()) return StopStrength::Abandon;
  if (is_cut()) return StopStrength::Stop;
  if (is_cancelled()) return StopStrength::Graceful;
  return StopStrength::None;
}

bool StopSignal::is_cancelled() const { return state_->source.stop_requested(); }
bool StopSignal::is_cut() const { return state_->cut.stop_requested(); }
bool StopSignal::is_abandoned() const { return state_->abandoned.stop_requested(); }

std::stop_token StopSignal::token() const { return state_->source.get_token(); }
std::stop_token StopSignal::cut_token() const { return state_->cut.get_token(); }
std::stop_token StopSignal::abandon_token() const { return state_->abandoned.get_token(); }

void StopSignal::wait(std::stop_token other) const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, other, [&] { return state_->source.stop_requested(); });
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout, std::stop_token other) const {
  std::unique_lock lock(state_->mutex);
  // The predicate is still false when `other` ended the wait, hence the second test; a plain
  // timeout gives false.
  return state_->changed.wait_for(lock, other, timeout, [&] { return state_->source.stop_requested(); }) ||
         other.stop_requested();
}

}  // namespace kx
