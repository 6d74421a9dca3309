// Termination requests in two stages: the console interrupt (SIGINT), SIGTERM
// and SIGHUP, and plain unbuffered writes to the standard streams. After
// `interrupt_listen_start` the first request is handed to `interrupt_wait_first`,
// which tells an interrupt from a termination signal; the second request of any
// kind writes "second termination request: exiting now" to standard error, removes
// the files registered for removal (exit_removals.hpp), ends the process groups the
// program started (child_groups.hpp: SIGTERM, then SIGKILL after a short grace) and
// ends the process with status 130, all from the signal handler itself. Before the
// start the signals keep their default effect; SIGTERM or SIGHUP ignored when the
// program started (nohup) stays ignored.
//
// While an `InterruptHold` lives (the commit phase of a two-phase group, which must
// not stop half-way), the second request says so and the process ends the same
// way once the last hold is released, or when the latest hold's time limit has
// passed (enforced by `interrupt_enforce_hold_limit`).
//
// Thread safety: start once; one thread waits; the writers may be used from any
// thread (each call is one or more write(2) calls of the whole text).
#pragma once

#include <chrono>
#include <stop_token>
#include <string_view>

namespace kx {

enum class TerminationRequest : char {
  None,       // `stop` came first, or nothing is listened to
  Interrupt,  // SIGINT
  Terminate,  // SIGTERM or SIGHUP
};

// Installs the handler; false when it cannot be set up (then nothing is listened to).
bool interrupt_listen_start();
// Waits for the first request.
TerminationRequest interrupt_wait_first(std::stop_token stop);

// After the first interrupt: waits until a second interrupt has been put off by a
// hold, then until the latest hold's time limit, and ends the process if a hold is
// still in place then. Returns when `stop` is requested.
void interrupt_enforce_hold_limit(std::stop_token stop);

// Puts off the exit of a second interrupt while it lives, for at most `limit`.
class InterruptHold {
public:
  explicit InterruptHold(std::chrono::seconds limit);
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
  ~InterruptHold();
};

// The status to end the process with: 130 once a second interrupt is ending it
// (ending the run's process groups can end the run first, on another thread),
// otherwise `status`.
int interrupt_exit_status(int status);

// SIGPIPE ignored: a closed pipe gives write errors instead of ending the process.
void ignore_broken_pipe();

// Writes the whole text to standard output / standard error, unbuffered.
// A failed write (closed pipe) is dropped.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

}  // namespace kx
