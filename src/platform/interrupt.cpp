#include "platform/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <cerrno>
#include <mutex>
#include <stop_token>

#include "platform/child_groups.hpp"
#include "platform/exit_removals.hpp"

namespace kx {

namespace {

int g_pipe[2] = {-1, -1};
// The byte the first request writes to the pipe: which kind it was.
constexpr char kFirstInterrupt = 1;
constexpr char kHeldSecond = 2;
constexpr char kFirstTerminate = 3;
// 1 after the first request, 2 once the second is ending the process; an atomic
// exchange, because two signals may run the handler on two threads at once.
std::atomic<int> g_count{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> g_installed{false};

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Holds in place, and the latest time (steady clock, milliseconds) any of them may last.
std::atomic<int> g_holds{0};
std::atomic<std::int64_t> g_hold_limit_ms{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
std::atomic<bool> g_exiting{false};

std::int64_t steady_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes `line`, ends the started process groups and the process; only the first
// caller does, a later one waits for it.
[[noreturn]] void end_process(std::string_view line) {
  if (g_exiting.exchange(true))
    for (;;) ::pause();
  write_all(STDERR_FILENO, line.data(), line.size());
  remove_exit_removals();
  child_groups_end();
  ::_exit(130);
}

void on_interrupt(int signal) {
  int saved = errno;
  if (g_count.exchange(1) == 0) {
    char byte = signal == SIGINT ? kFirstInterrupt : kFirstTerminate;
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  } else {
    g_count.store(2);  // before the groups end: a thread that sees them end exits with 130 too
    if (g_holds.load() == 0) end_process("second termination request: exiting now\n");
    // Whole seconds left, written without formatting functions.
    std::int64_t left = (g_hold_limit_ms.load() - steady_ms() + 999) / 1000;
    if (left < 0) left = 0;
    char digits[24];
    std::size_t at = sizeof digits;
    do {
      digits[--at] = static_cast<char>('0' + left % 10);
      left /= 10;
    } while (left > 0 && at > 0);
    static const char kHead[] = "second termination request: a two-phase commit is finishing, exiting when it ends (at most ";
    static const char kTail[] = " s)\n";
    char line[sizeof kHead + sizeof digits + sizeof kTail];
    std::size_t size = 0;
    for (std::size_t i = 0; i + 1 < sizeof kHead; ++i) line[size++] = kHead[i];
    for (std::size_t i = at; i < sizeof digits; ++i) line[size++] = digits[i];
    for (std::size_t i = 0; i + 1 < sizeof kTail; ++i) line[size++] = kTail[i];
    write_all(STDERR_FILENO, line, size);
    char byte = kHeldSecond;
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  }
  errno = saved;
}

// Waits for one byte of `g_pipe` or `stop`; `timeout_ms` < 0 waits without limit.
// The byte, or 0 when stopped or timed out.
char wait_pipe(std::stop_token stop, int timeout_ms) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return 0;
  char got = 0;
  {
    std::stop_callback on_stop(stop, [&wake] {
      char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(wake[1], &byte, 1);
    });
    const std::int64_t until = timeout_ms < 0 ? 0 : steady_ms() + timeout_ms;
    while (!stop.stop_requested()) {
      int wait = -1;
      if (timeout_ms >= 0) {
        std::int64_t left = until - steady_ms();
        if (left <= 0) break;
        wait = static_cast<int>(left);
      }
      pollfd fds[2] = {{g_pipe[0], POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, wait) <= 0) continue;
      char byte;
      if ((fds[0].revents & POLLIN) != 0 && ::read(g_pipe[0], &byte, 1) == 1) {
        got = byte;
        break;
      }
    }
  }
  ::close(wake[0]);
  ::close(wake[1]);
  return got;
}

}  // namespace

int interrupt_exit_status(int status) { return g_count.load() == 2 ? 130 : status; }

bool interrupt_listen_start() {
  if (g_installed.load()) return true;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
  // One mask for the three: a handler never runs inside another on the same thread.
  for (int signal : kTerminationSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kTerminationSignals) {
    // A termination signal the program was started to ignore (nohup) stays ignored.
    struct sigaction before {};
    if (signal != SIGINT && ::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal, &action, nullptr) != 0) {
      struct sigaction fallback {};
      fallback.sa_handler = SIG_DFL;
      for (int s : kTerminationSignals) ::sigaction(s, &fallback, nullptr);
      ::close(g_pipe[0]);
      ::close(g_pipe[1]);
      return false;
    }
  }
  g_installed.store(true);
  return true;
}

TerminationRequest interrupt_wait_first(std::stop_token stop) {
  if (!g_installed.load()) return TerminationRequest::None;
  // A stop request writes to a pipe of this wait, so the wait needs no time-out.
  switch (wait_pipe(std::move(stop), -1)) {
    case kFirstInterrupt: return TerminationRequest::Interrupt;
    case kFirstTerminate: return TerminationRequest::Terminate;
    default: return TerminationRequest::None;
  }
}

void interrupt_enforce_hold_limit(std::stop_token stop) {
  if (!g_installed.load()) return;
  while (!stop.stop_requested()) {
    if (wait_pipe(stop, -1) != kHeldSecond) continue;
    // Put off by a hold: wait for its limit, then end whatever is still running.
    while (!stop.stop_requested()) {
      const std::int64_t left = g_hold_limit_ms.load() - steady_ms();
      if (left <= 0) {
        if (g_holds.load() > 0) end_process("the two-phase commit did not end within its time-out: exiting now\n");
        return;
      }
      (void)wait_pipe(stop, static_cast<int>(std::min<std::int64_t>(left, 1000)));
    }
  }
}

InterruptHold::InterruptHold(std::chrono::seconds limit) {
  const std::int64_t until = steady_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  std::int64_t seen = g_hold_limit_ms.load();
  while (seen < until && !g_hold_limit_ms.compare_exchange_weak(seen, until)) {
  }
  g_holds.fetch_add(1);
}

InterruptHold::~InterruptHold() {
  // Counted down before the interrupt count is read, as the handler sets the count
  // before it reads the holds: one of the two always ends the process.
  if (g_holds.fetch_sub(1) == 1 && g_count.load() == 2) end_process("two-phase commit ended: exiting now\n");
}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text.data(), text.size()); }
void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text.data(), text.size()); }

}  // namespace kx
