#include "platform/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stop_token>

#include "platform/child_groups.hpp"

namespace kx {

namespace {

int g_pipe[2] = {-1, -1};
// 1 after the first interrupt, 2 once the second is ending the process; an atomic
// exchange, because two interrupts may run the handler on two threads at once.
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

void on_interrupt(int) {
  int saved = errno;
  if (g_count.exchange(1) == 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  } else {
    g_count.store(2);  // before the groups end: a thread that sees them end exits with 130 too
    static const char kLine[] = "second termination request: exiting now\n";
    write_all(STDERR_FILENO, kLine, sizeof kLine - 1);
    child_groups_end();
    ::_exit(130);
  }
  errno = saved;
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
  if (::sigaction(SIGINT, &action, nullptr) != 0) {
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    return false;
  }
  g_installed.store(true);
  return true;
}

bool interrupt_wait_first(std::stop_token stop) {
  if (!g_installed.load()) return false;
  // A stop request writes to a pipe of this wait, so the wait needs no time-out.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  bool interrupted = false;
  {
    std::stop_callback on_stop(stop, [&wake] {
      char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(wake[1], &byte, 1);
    });
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{g_pipe[0], POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0) continue;
      char byte;
      if ((fds[0].revents & POLLIN) != 0 && ::read(g_pipe[0], &byte, 1) == 1) {
        interrupted = true;
        break;
      }
    }
  }
  ::close(wake[0]);
  ::close(wake[1]);
  return interrupted;
}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text.data(), text.size()); }
void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text.data(), text.size()); }

}  // namespace kx
