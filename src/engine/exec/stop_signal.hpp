// StopSignal: a run's shareable cancellation flag. Copies share one state; cancel
// once, ask at any time, or wait (with or without a time limit) until cancelled.
// `token()` gives a std::stop_token for blocking calls that take one.
//
// Cancelling stops what waits for more work (triggers, listening nodes) and lets
// the work in flight end. Abandoning also cancels, and cuts the work in flight
// off: every node is asked to stop, and no output is put in place.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace kx {

class StopSignal {
public:
  StopSignal();

  void cancel() const;
  bool is_cancelled() const;
  std::stop_token token() const;
  void abandon() const;
  bool is_abandoned() const;
  std::stop_token abandon_token() const;
  // True when both are copies of one signal.
  friend bool operator==(const StopSignal& a, const StopSignal& b) { return a.state_ == b.state_; }
  // Waits until cancelled or `other` asks to stop.
  void wait(std::stop_token other = {}) const;
  // True when cancelled before `timeout` passed (or `other` asked to stop).
  bool wait_for(std::chrono::milliseconds timeout, std::stop_token other = {}) const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kx
