/*
 * Runs a shell command as a child process and gathers its two output streams through a pair of
 * pipes. The calling thread does all the work in one loop: it checks whether the child has ended,
 * then the deadline and the cancel request, then waits briefly for output and empties both pipes.
 * Small owning types close the descriptors and keep the child's group recorded on every way out.
 * The group is recorded right after the spawn and dropped only when the function returns, by which
 * time the child has been waited for.
 */
#include "nodes/file/shell_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/child_groups.hpp"
#include "platform/spawn_child.hpp"

extern char** environ;

namespace kx {
namespace {

// Neither the child's exit nor a cancel request wakes the poll by itself, so this bounds how late
// either is noticed.
constexpr int kPollSliceMs = 20;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    // The -1 prevents a second close by the destructor, and tells the read loop that this stream
    // has ended.
    fd = -1;
  }
};

// The process's environment with `extra` added; a name given in `extra` replaces
// the inherited entry.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    // "PATH=/bin" yields "PATH"; an entry without "=" counts as a name in full, since substr
    // accepts npos.
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [key, value] : extra) out.push_back(key + "=" + value);
  return out;
}

// Reads what is available; false at end of stream or on an error.
bool drain(int fd, std::string& into, std::size_t limit) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Bytes past the limit are still read, then dropped, so that the child never blocks on a
      // full pipe. With a limit of 65536 and 65000 bytes held, a read of 4096 keeps 536.
      const std::size_t room = into.size() < limit ? limit - into.size() : 0;
      into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Empty for now but still open: this relies on the descriptor being non-blocking, otherwise
    // the read would wait here.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

std::string errno_text(int err) { return std::system_category().message(err); }

// The child's process group, in the table of running groups until the child has
// been waited for.
struct RecordedGroup {
  pid_t group;
  explicit RecordedGroup(pid_t g) : group(g) { child_group_add(group); }
  RecordedGroup(const RecordedGroup&) = delete;
  RecordedGroup& operator=(const RecordedGroup&) = delete;
  ~RecordedGroup() { child_group_remove(group); }
};

}  // namespace

std::expected<ShellResult, std::string> run_shell_command(std::string_view command, const ShellOptions& options,
                                                          std::stop_token cancel) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  // Owned at once, so that a failure of the second pipe2 closes the first pair.
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);

  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", std::string(command)};
  spec.env = child_environment(options.env);
  spec.out_fd = out_write.fd;
  spec.err_fd = err_write.fd;
  spec.cwd = options.cwd;
  spec.own_group = true;
  auto started = spawn_child(spec);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;
  const RecordedGroup recorded(pid);
  // While this process held a write end, the reads would never reach end of stream.
  out_write.reset();
  err_write.reset();
  ::fcntl(out_read.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.fd, F_SETFL, O_NONBLOCK);

  ShellResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  // Without a limit the deadline is already past, so it must not be looked at.
  const bool limited = options.time_limit.count() > 0;
  int status = 0;
  for (;;) {
    // Asked before the deadline, so a child found ended here is reported by its own status even if
    // the time has just run out.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      status = 0;
      break;
    }
    const bool timed_out = limited && std::chrono::steady_clock::now() >= deadline;
    if (timed_out || cancel.stop_requested()) {
      ::kill(-pid, SIGKILL);
      // Collects the killed child, retrying when a signal interrupts the wait.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (out_read.fd >= 0) drain(out_read.fd, result.out, options.capture_limit);
      if (err_read.fd >= 0) drain(err_read.fd, result.err, options.capture_limit);
      // When both hold, the time limit wins over the cancel request.
      result.end = timed_out ? ShellEnd::TimedOut : ShellEnd::Cancelled;
      return result;
    }
    pollfd fds[2];
    // With both streams ended the count is 0 and the poll is a plain sleep until the next check.
    nfds_t count = 0;
    if (out_read.fd >= 0) fds[count++] = {out_read.fd, POLLIN, 0};
    if (err_read.fd >= 0) fds[count++] = {err_read.fd, POLLIN, 0};
    ::poll(fds, count, kPollSliceMs);
    // An ended stream leaves the poll set; kept there, its hang-up would end each poll at once and
    // the loop would spin.
    if (out_read.fd >= 0 && !drain(out_read.fd, result.out, options.capture_limit)) out_read.reset();
    if (err_read.fd >= 0 && !drain(err_read.fd, result.err, options.capture_limit)) err_read.reset();
  }
  // Whatever the child wrote before it ended; descendants that keep the pipes
  // open are not waited for.
  if (out_read.fd >= 0) drain(out_read.fd, result.out, options.capture_limit);
  if (err_read.fd >= 0) drain(err_read.fd, result.err, options.capture_limit);
  if (WIFSIGNALED(status)) {
    // Only a signal that ended the waited-for process itself counts here; "exit 3" takes the other
    // branch with code 3.
    result.end = ShellEnd::Signalled;
    result.code = WTERMSIG(status);
  } else {
    result.end = ShellEnd::Exited;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  }
  return result;
}

}  // namespace kx
