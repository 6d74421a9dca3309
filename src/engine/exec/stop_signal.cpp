#include "engine/exec/stop_signal.hpp"

#include <condition_variable>
#include <mutex>

namespace kx {

struct StopSignal::State {
  std::stop_source source;
  std::stop_source abandoned;
  std::mutex mutex;
  std::condition_variable_any changed;
};

StopSignal::StopSignal() : state_(std::make_shared<State>()) {}

void StopSignal::cancel() const {
  {
    std::lock_guard lock(state_->mutex);
    state_->source.request_stop();
  }
  state_->changed.notify_all();
}

bool StopSignal::is_cancelled() const { return state_->source.stop_requested(); }

std::stop_token StopSignal::token() const { return state_->source.get_token(); }

void StopSignal::abandon() const {
  state_->abandoned.request_stop();
  cancel();
}

bool StopSignal::is_abandoned() const { return state_->abandoned.stop_requested(); }

std::stop_token StopSignal::abandon_token() const { return state_->abandoned.get_token(); }

void StopSignal::wait(std::stop_token other) const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, other, [&] { return state_->source.stop_requested(); });
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout, std::stop_token other) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, other, timeout, [&] { return state_->source.stop_requested(); }) ||
         other.stop_requested();
}

}  // namespace kx
