/*
 * Carries bytes over a non-blocking TCP connection, with or without TLS, under deadlines and stop
 * requests. Each operation tries its system or OpenSSL call first and, when that would block,
 * sleeps in wait_ready until the descriptor is ready, then tries again. open creates the object
 * and is the only place that sets up the descriptor and the TLS session. fill appends what it
 * reads to the shared buffer, from which frames are later cut.
 */
#include "connect/stomp/stomp_socket.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/err.h>

namespace kx {
namespace {

// A stop request does not wake poll, so waits are cut into slices of this length and a stop is
// noticed after about 100 ms at the latest.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

std::string os_error(int err) { return std::strerror(err); }

// 5 s left gives 100, 30 ms left gives 30, and a passed deadline gives 0. Clamping comes before
// the cast to int, so a deadline of time_point::max() does not overflow it.
int poll_timeout(StompClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - StompClock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(0), kStopCheck).count());
}

}  // namespace

// False means stopped or timed out, told apart by `stopped`; the stop is checked first, so it wins
// when both apply.
bool StompSocket::wait_ready(short events, StompClock::time_point deadline, std::stop_token stop,
                             bool& stopped) const {
  stopped = false;
  for (;;) {
    if (stop.stop_requested()) {
      stopped = true;
      return false;
    }
    if (StompClock::now() >= deadline) return false;
    pollfd p{fd_, events, 0};
    const int n = ::poll(&p, 1, poll_timeout(deadline));
    // Errors and hang-ups also count as ready: the caller's next read or write then gets the
    // actual error.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the next call reports the fault
  }
}

// One deadline covers the connection attempts to all addresses and the TLS handshake together. On
// failure timed_out is set only for an expired wait; a stop gives the cause "stopped".
std::expected<std::unique_ptr<StompSocket>, StompConnectError> StompSocket::open(const std::string& host,
                                                                                  std::uint16_t port, bool use_tls,
                                                                                  std::chrono::milliseconds timeout,
                                                                                  std::stop_token stop) {
  const auto deadline = StompClock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // getaddrinfo reports through its own codes, which strerror does not translate.
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(StompConnectError{false, gai_strerror(rc)});
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  std::unique_ptr<StompSocket> s(new StompSocket());
  std::string cause = "no address";
  bool connected = false;
  for (addrinfo* a = found; a != nullptr && !connected; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      cause = os_error(errno);
      continue;
    }
    // Closes the descriptor of the address that failed before; as s owns the current one, early
    // returns close it too.
    if (s->fd_ >= 0) ::close(s->fd_);
    s->fd_ = fd;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connected = true;
      break;
    }
    // On a non-blocking socket EINPROGRESS means the attempt is under way; any other error moves
    // on to the next address.
    if (errno != EINPROGRESS) {
      cause = os_error(errno);
      continue;
    }
    bool stopped = false;
    if (!s->wait_ready(POLLOUT, deadline, stop, stopped)) {
      return std::unexpected(StompConnectError{!stopped, stopped ? "stopped" : ""});
    }
    // Writable only means that the attempt is over. SO_ERROR tells how it ended, for example with
    // a refused connection.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0) {
      connected = true;
    } else {
      cause = os_error(err);
    }
  }
  // The cause is that of the last address that failed, or "no address" if none was tried.
  if (!connected) return std::unexpected(StompConnectError{false, cause});
  if (!use_tls) return s;

  auto ctx = tls_client_context();
  if (!ctx) return std::unexpected(StompConnectError{false, ctx.error()});
  auto ssl = tls_client_session(ctx->get(), s->fd_, host);
  if (!ssl) return std::unexpected(StompConnectError{false, ssl.error()});
  s->ctx_ = std::move(*ctx);
  s->ssl_ = std::move(*ssl);
  // SSL_get_error also looks at the thread's error queue, so entries left by earlier calls must be
  // gone before each TLS operation.
  ERR_clear_error();
  for (;;) {
    const int rc = SSL_connect(s->ssl_.get());
    if (rc == 1) return s;
    const int why = SSL_get_error(s->ssl_.get(), rc);
    if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) {
      // A failed certificate check gives a more exact reason than the general handshake error, so
      // it is preferred.
      const long verify = SSL_get_verify_result(s->ssl_.get());
      std::string reason = verify != X509_V_OK ? X509_verify_cert_error_string(verify)
                                               : tls_error_queue_text("TLS handshake failed");
      ERR_clear_error();
      return std::unexpected(StompConnectError{false, "TLS: " + reason});
    }
    bool stopped = false;
    if (!s->wait_ready(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, stop, stopped)) {
      return std::unexpected(StompConnectError{!stopped, stopped ? "stopped" : ""});
    }
  }
}

StompSocket::~StompSocket() {
  // The session goes before the descriptor it works on is closed.
  ssl_.reset();
  if (fd_ >= 0) ::close(fd_);
}

// The 10 s apply to the whole of `bytes`, not to each piece; an empty view succeeds at once. No
// stop token is taken, so a stop does not cut a frame in half.
std::expected<void, std::string> StompSocket::write_all(std::string_view bytes) {
  const auto deadline = StompClock::now() + std::chrono::seconds(10);
  while (!bytes.empty()) {
    short wait_for = POLLOUT;
    if (ssl_) {
      ERR_clear_error();
      // The cap of 1 MiB keeps the length within int. After a blocked attempt `bytes` is
      // unchanged, so the retry passes the same pointer and length, as OpenSSL requires by
      // default.
      const int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      const int why = SSL_get_error(ssl_.get(), n);
      // TLS may have to receive protocol data before it can go on sending, so the wait follows
      // what OpenSSL asks for and not the direction of the call.
      if (why == SSL_ERROR_WANT_READ) {
        wait_for = POLLIN;
      } else if (why != SSL_ERROR_WANT_WRITE) {
        return std::unexpected(tls_error_queue_text("TLS write failed"));
      }
    } else {
      // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
      // could end the process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return std::unexpected(std::string("no byte written"));
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(os_error(errno));
    }
    bool stopped = false;
    if (!wait_ready(wait_for, deadline, {}, stopped)) return std::unexpected(std::string("write timed out"));
  }
  return {};
}

// Returns after the first successful read, at most 8192 bytes, which may be part of a frame or
// several frames.
StompReadStatus StompSocket::fill(StompClock::time_point deadline, std::stop_token stop, std::string& error) {
  char chunk[8192];
  for (;;) {
    short wait_for = POLLIN;
    if (ssl_) {
      ERR_clear_error();
      // Reading comes before waiting: OpenSSL may already hold decrypted bytes that poll on the
      // descriptor would not show.
      const int n = SSL_read(ssl_.get(), chunk, sizeof chunk);
      if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        return StompReadStatus::Data;
      }
      const int why = SSL_get_error(ssl_.get(), n);
      // The peer ended the TLS session with a close notice.
      if (why == SSL_ERROR_ZERO_RETURN) return StompReadStatus::Closed;
      if (why == SSL_ERROR_WANT_WRITE) {
        wait_for = POLLOUT;
      } else if (why != SSL_ERROR_WANT_READ) {
        // A connection that ends without a close notice can appear as a system error with an empty
        // queue; it is reported as Closed, not Failed.
        if (why == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return StompReadStatus::Closed;
        error = tls_error_queue_text("TLS read failed");
        return StompReadStatus::Failed;
      }
    } else {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        return StompReadStatus::Data;
      }
      // Zero bytes from recv means the peer has closed its side, whereas a lack of data shows up
      // as EAGAIN and leads to the wait below.
      if (n == 0) return StompReadStatus::Closed;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        error = os_error(errno);
        return StompReadStatus::Failed;
      }
    }
    bool stopped = false;
    if (!wait_ready(wait_for, deadline, stop, stopped)) {
      return stopped ? StompReadStatus::Stopped : StompReadStatus::TimedOut;
    }
  }
}

}  // namespace kx
