// StopSignal: a run's shareable stop request, in three strengths that only rise.
// Copies share one state; request a strength once or more, ask at any time, or
// wait (with or without a time limit) until a stop is requested.
//
// - Graceful: what waits for more work (triggers, listening nodes) ends its input
//   cleanly; the work in flight, finite reads included, ends as usual.
// - Stop: as Graceful, and a node still reading a finite input is cut off; every
//   output behind it keeps its last state.
// - Abandon: every node is cut off, and no output is put in place.
//
// `token()` fires at any strength, `cut_token()` from Stop on, `abandon_token()`
// at Abandon only: pass the one that fits to blocking calls that take a token.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace kx {

enum class StopStrength : unsigned char { None, Graceful, Stop, Abandon };

class StopSignal {
public:
  StopSignal();

  // Raises the strength to at least `strength`; a weaker request changes nothing.
  void request(StopStrength strength) const;
  StopStrength strength() const;
  void cancel() const { request(StopStrength::Graceful); }
  void abandon() const { request(StopStrength::Abandon); }
  bool is_cancelled() const;
  bool is_cut() const;
  bool is_abandoned() const;
  std::stop_token token() const;
  std::stop_token cut_token() const;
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
