#include "connect/ssh/ssh_exec.hpp"

#include <poll.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <libssh2.h>

#include "connect/ssh/ssh_connect.hpp"
#include "engine/text/shell_quote.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

using SshClock = std::chrono::steady_clock;
constexpr auto kSshStopCheck = std::chrono::milliseconds(100);
constexpr auto kRemoteEndLimit = std::chrono::seconds(2);

enum class SshWait : unsigned char { Ready, TimedOut, Stopped };

// Waits until the socket can move the data libssh2 is blocked on.
SshWait wait_socket(const SshSession& session, std::optional<SshClock::time_point> deadline, const std::stop_token& stop) {
  if (stop.stop_requested()) return SshWait::Stopped;
  auto slice = kSshStopCheck;
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SshClock::now());
    if (left.count() <= 0) return SshWait::TimedOut;
    slice = std::min(slice, left);
  }
  const int directions = libssh2_session_block_directions(session.get());
  short events = 0;
  if ((directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0) events |= POLLIN;
  if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) events |= POLLOUT;
  pollfd p{session.fd(), events == 0 ? static_cast<short>(POLLIN) : events, 0};
  ::poll(&p, 1, static_cast<int>(slice.count()));
  return SshWait::Ready;
}

struct SshChannelFree {
  void operator()(LIBSSH2_CHANNEL* channel) const { libssh2_channel_free(channel); }
};
using SshChannelPtr = std::unique_ptr<LIBSSH2_CHANNEL, SshChannelFree>;

class SshRun {
 public:
  SshRun(SshSessionPtr session, std::optional<std::uint64_t> timeout_sec, std::stop_token stop, SshClock::time_point start)
      : session_(std::move(session)), timeout_sec_(timeout_sec), stop_(std::move(stop)) {
    if (timeout_sec && *timeout_sec < std::numeric_limits<std::int64_t>::max() / 1'000'000'000 / 2)
      deadline_ = start + std::chrono::seconds(*timeout_sec);
  }

  ~SshRun() {
    // A channel still open when the run is given up goes with the session.
    if (channel_) {
      libssh2_session_set_blocking(session_->get(), 1);
      libssh2_session_set_timeout(session_->get(), 1000);
    }
  }

  std::expected<SshExecOutput, std::string> exec(const std::string& command) {
    auto output = run(command);
    if (!output && exec_sent_) end_remote_group();
    return output;
  }

 private:
  std::expected<SshExecOutput, std::string> run(const std::string& command) {
    LIBSSH2_SESSION* s = session_->get();
    libssh2_session_set_blocking(s, 0);
    for (;;) {
      channel_.reset(libssh2_channel_open_session(s));
      if (channel_) break;
      if (libssh2_session_last_errno(s) != LIBSSH2_ERROR_EAGAIN)
        return std::unexpected(fmt::format("SSH: channel open error \u2014 {}", ssh_error_text(s)));
      if (auto waited = wait(); !waited) return std::unexpected(waited.error());
    }
    // The server's shell reports its process id, which is also the id of the command's
    // process group (sshd starts each command in a session of its own), so that the
    // command can be ended on the server when it is given up here.
    const std::string wrapped = "echo $$; eval " + shell_single_quote(command);
    exec_sent_ = true;
    for (;;) {
      const int rc = libssh2_channel_exec(channel_.get(), wrapped.c_str());
      if (rc == 0) break;
      if (rc != LIBSSH2_ERROR_EAGAIN)
        return std::unexpected(fmt::format("SSH: execution error \u2014 {}", ssh_error_text(s)));
      if (auto waited = wait(); !waited) return std::unexpected(waited.error());
    }
    SshExecOutput output;
    bool out_done = false;
    bool err_done = false;
    char buffer[32768];
    while (!out_done || !err_done) {
      bool moved = false;
      for (int stream : {0, SSH_EXTENDED_DATA_STDERR}) {
        bool& done = stream == 0 ? out_done : err_done;
        std::string& into = stream == 0 ? output.out : output.err;
        while (!done) {
          const ssize_t n = libssh2_channel_read_ex(channel_.get(), stream, buffer, sizeof buffer);
          if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            if (stream == 0) take_group_line(into);
            moved = true;
          } else if (n == 0) {
            done = true;
          } else if (n == LIBSSH2_ERROR_EAGAIN) {
            break;
          } else {
            return std::unexpected((stream == 0 ? "SSH: stdout read error \u2014 " : "SSH: stderr read error \u2014 ") +
                                   ssh_error_text(s));
          }
        }
      }
      if (!moved && (!out_done || !err_done)) {
        if (auto waited = wait(); !waited) return std::unexpected(waited.error());
      }
    }
    for (;;) {
      const int rc = libssh2_channel_close(channel_.get());
      if (rc == 0) break;
      if (rc != LIBSSH2_ERROR_EAGAIN)
        return std::unexpected(fmt::format("SSH: channel close error \u2014 {}", ssh_error_text(s)));
      if (auto waited = wait(); !waited) return std::unexpected(waited.error());
    }
    for (;;) {
      const int rc = libssh2_channel_wait_closed(channel_.get());
      if (rc == 0) break;
      if (rc != LIBSSH2_ERROR_EAGAIN)
        return std::unexpected(fmt::format("SSH: channel close error \u2014 {}", ssh_error_text(s)));
      if (auto waited = wait(); !waited) return std::unexpected(waited.error());
    }
    char* signal_name = nullptr;
    libssh2_channel_get_exit_signal(channel_.get(), &signal_name, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (signal_name != nullptr) {
      libssh2_free(s, signal_name);
      output.exit_code = -1;  // ended by a signal: the server sends no exit status
    } else {
      output.exit_code = libssh2_channel_get_exit_status(channel_.get());
    }
    if (!utf8_is_valid(output.out))
      return std::unexpected(std::string("SSH: stdout read error \u2014 stream did not contain valid UTF-8"));
    if (!utf8_is_valid(output.err))
      return std::unexpected(std::string("SSH: stderr read error \u2014 stream did not contain valid UTF-8"));
    return output;
  }

  // Takes the first line of the standard output, the group id, out of the output.
  void take_group_line(std::string& out) {
    if (group_line_read_) return;
    const auto end = out.find('\n');
    if (end == std::string::npos) return;
    group_line_read_ = true;
    const std::string_view line(out.data(), end);
    if (line.empty() || line.size() > 10 || line.find_first_not_of("0123456789") != std::string_view::npos) return;
    group_ = std::string(line);
    out.erase(0, end + 1);
  }

  // Ends the command's process group on the server over a second channel, within a
  // short time of its own whatever stopped the run.
  void end_remote_group() {
    LIBSSH2_SESSION* s = session_->get();
    const auto deadline = SshClock::now() + kRemoteEndLimit;
    char buffer[4096];
    std::string out;
    while (!group_line_read_ && channel_) {
      const ssize_t n = libssh2_channel_read_ex(channel_.get(), 0, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        take_group_line(out);
      } else if (n != LIBSSH2_ERROR_EAGAIN || wait_socket(*session_, deadline, {}) != SshWait::Ready) {
        break;
      }
    }
    if (group_.empty()) return;
    SshChannelPtr killer;
    while (!killer) {
      killer.reset(libssh2_channel_open_session(s));
      if (!killer && (libssh2_session_last_errno(s) != LIBSSH2_ERROR_EAGAIN ||
                      wait_socket(*session_, deadline, {}) != SshWait::Ready))
        return;
    }
    const std::string kill = fmt::format("kill -TERM -- -{} 2>/dev/null", group_);
    for (;;) {
      const int rc = libssh2_channel_exec(killer.get(), kill.c_str());
      if (rc == 0) break;
      if (rc != LIBSSH2_ERROR_EAGAIN || wait_socket(*session_, deadline, {}) != SshWait::Ready) return;
    }
    for (;;) {
      const int rc = libssh2_channel_wait_eof(killer.get());
      if (rc == 0) break;
      if (rc != LIBSSH2_ERROR_EAGAIN || wait_socket(*session_, deadline, {}) != SshWait::Ready) return;
    }
  }

  std::expected<void, std::string> wait() {
    switch (wait_socket(*session_, deadline_, stop_)) {
      case SshWait::Ready: return {};
      case SshWait::TimedOut: return std::unexpected(fmt::format("SSH: timeout after {}s", *timeout_sec_));
      case SshWait::Stopped: return std::unexpected(std::string("SSH: stopped"));
    }
    return {};
  }

  SshSessionPtr session_;
  std::optional<std::uint64_t> timeout_sec_;
  std::optional<SshClock::time_point> deadline_;
  std::stop_token stop_;
  SshChannelPtr channel_;
  bool exec_sent_ = false;
  bool group_line_read_ = false;
  std::string group_;  // the command's process group on the server, once known
};

std::uint64_t ssh_elapsed_ms(SshClock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SshClock::now() - start).count());
}

}  // namespace

std::expected<SshExecOutput, std::string> ssh_exec_blocking(const SshConnection& connection,
                                                            const std::string& command,
                                                            std::optional<std::uint64_t> timeout_sec,
                                                            std::stop_token stop) {
  const auto start = SshClock::now();
  auto session = ssh_connect(connection);
  if (!session) return std::unexpected(session.error());
  SshRun run(std::move(*session), timeout_sec, std::move(stop), start);
  auto output = run.exec(command);
  if (output) output->duration_ms = ssh_elapsed_ms(start);
  return output;
}

std::expected<void, std::string> ssh_probe(const SshConnection& connection) {
  auto session = ssh_connect(connection);
  if (!session) return std::unexpected(session.error());
  LIBSSH2_SESSION* s = (*session)->get();
  SshChannelPtr channel(libssh2_channel_open_session(s));
  if (!channel) return std::unexpected(fmt::format("SSH: {}", ssh_error_text(s)));
  if (libssh2_channel_exec(channel.get(), "echo ok") != 0)
    return std::unexpected(fmt::format("SSH: {}", ssh_error_text(s)));
  libssh2_channel_wait_closed(channel.get());
  return {};
}

}  // namespace kx
