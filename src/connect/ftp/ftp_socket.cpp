/*
 * Wraps a non-blocking TCP socket, plain or under TLS, so that callers see calls that block but
 * give up after a time limit. Reads and writes try the operation first and call wait() only when
 * the socket isn't ready; with TLS, tls_call() does the same around each OpenSSL call. The two
 * connect functions produce a connected plain socket, and start_tls() may then switch it to TLS,
 * after which reads and writes go through ssl_. A connection is ended with close(), or with
 * close_after_writing() when this side sent the data.
 */
#include "connect/ftp/ftp_socket.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <openssl/err.h>
#include <fmt/format.h>

namespace kx {

namespace {

std::string ftp_errno_text(int code) { return std::strerror(code); }

// A non-blocking connect bounded by `limit`; the socket or the reason.
std::expected<int, std::string> ftp_connect_one(const sockaddr* address, socklen_t length, int family,
                                            std::chrono::seconds limit) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(ftp_errno_text(errno));
  // A non-blocking connect normally reports EINPROGRESS and goes on in the background; any other
  // error is final.
  if (::connect(fd, address, length) != 0 && errno != EINPROGRESS) {
    // The code is saved first because close() may change errno.
    const int code = errno;
    ::close(fd);
    return std::unexpected(ftp_errno_text(code));
  }
  pollfd p{fd, POLLOUT, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(limit.count() * 1000));
  if (ready <= 0) {
    ::close(fd);
    return std::unexpected(ready == 0 ? fmt::format("timed out after {} s", limit.count()) : ftp_errno_text(errno));
  }
  // The socket also becomes ready when the connection attempt failed, so readiness proves nothing;
  // SO_ERROR holds the real outcome, 0 for connected.
  int error = 0;
  socklen_t size = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) {
    ::close(fd);
    return std::unexpected(ftp_errno_text(error));
  }
  // Sends short command lines at once and doesn't hold them back to be merged with later data.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

FtpSocket::~FtpSocket() {
  // Closes without a TLS close notification; callers that want one use close() first. The TLS
  // object is freed after this body, as a member.
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor doesn't close the descriptor that now belongs
// here.
FtpSocket::FtpSocket(FtpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), ssl_(std::move(other.ssl_)), limit_(other.limit_) {}

FtpSocket& FtpSocket::operator=(FtpSocket&& other) noexcept {
  if (this != &other) {
    // The old connection is released before the new one is taken over, TLS object first and then
    // the descriptor it uses.
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    ssl_ = std::move(other.ssl_);
    limit_ = other.limit_;
  }
  return *this;
}

// The time limit applies to each address separately, so a host with three dead addresses can take
// three times the limit. If all fail, the error of the last one is returned.
std::expected<FtpSocket, std::string> FtpSocket::connect_host(const std::string& host, std::uint16_t port,
                                                              std::chrono::seconds limit) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(fmt::format("cannot resolve {}: {}", host, ::gai_strerror(rc)));
  }
  std::string last = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    auto fd = ftp_connect_one(a->ai_addr, a->ai_addrlen, a->ai_family, limit);
    if (fd) {
      ::freeaddrinfo(found);
      FtpSocket s;
      s.fd_ = *fd;
      s.limit_ = limit;
      return s;
    }
    last = fd.error();
  }
  ::freeaddrinfo(found);
  return std::unexpected(last);
}

std::expected<FtpSocket, std::string> FtpSocket::connect_peer(const sockaddr_storage& peer, socklen_t length,
                                                              std::uint16_t port, std::chrono::seconds limit) {
  // Works on a copy in which only the port changes, so the data connection goes to the same
  // address as the control connection. The port sits in a different structure for IPv4 and IPv6
  // and is stored in network byte order.
  sockaddr_storage address = peer;
  if (address.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
  }
  auto fd = ftp_connect_one(reinterpret_cast<const sockaddr*>(&address), length, address.ss_family, limit);
  if (!fd) return std::unexpected(fd.error());
  FtpSocket s;
  s.fd_ = *fd;
  s.limit_ = limit;
  return s;
}

bool FtpSocket::peer_address(sockaddr_storage& out, socklen_t& length) const {
  // getpeername reads the length as the room available and overwrites it with the size used, which
  // connect_peer() passes on.
  length = sizeof out;
  return ::getpeername(fd_, reinterpret_cast<sockaddr*>(&out), &length) == 0;
}

// Waits until the socket is ready, for at most limit_. Each call starts the limit afresh, so it
// bounds a period without progress and not the length of a whole transfer. An interrupting signal
// also restarts it.
std::expected<void, std::string> FtpSocket::wait(Wait what) const {
  pollfd p{fd_, static_cast<short>(what == Wait::Read ? POLLIN : POLLOUT), 0};
  for (;;) {
    const int ready = ::poll(&p, 1, static_cast<int>(limit_.count() * 1000));
    // Also true when the socket has an error or was hung up; the read or write that follows
    // reports it.
    if (ready > 0) return {};
    if (ready == 0) return std::unexpected(fmt::format("timed out after {} s", limit_.count()));
    if (errno != EINTR) return std::unexpected(ftp_errno_text(errno));
  }
}

template <class Call>
std::expected<int, std::string> FtpSocket::tls_call(Call call, const char* what) {
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so an old entry would make this call
    // look failed.
    ERR_clear_error();
    const int rc = call();
    if (rc > 0) return rc;
    const int error = SSL_get_error(ssl_.get(), rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      // The direction comes from OpenSSL and not from the operation: a read may have to send first
      // and a write may have to receive. The same call is then repeated with the same arguments,
      // as OpenSSL requires for an unfinished write.
      if (auto w = wait(error == SSL_ERROR_WANT_READ ? Wait::Read : Wait::Write); !w) return std::unexpected(w.error());
      continue;
    }
    // The peer ended TLS properly. The 0 means end of stream to read_some(), and a closed
    // connection to start_tls() and write_all().
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      return errno == 0 ? 0 : std::expected<int, std::string>(std::unexpected(ftp_errno_text(errno)));
    }
    return std::unexpected(tls_error_queue_text(what));
  }
}

std::expected<void, std::string> FtpSocket::start_tls(SSL_CTX* ctx, const std::string& host, SSL_SESSION* resume) {
  auto session = tls_client_session(ctx, fd_, host);
  if (!session) return std::unexpected(session.error());
  ssl_ = std::move(*session);
  // Must come before SSL_connect to have an effect. OpenSSL takes its own reference, so the caller
  // still frees the one it passed.
  if (resume != nullptr) SSL_set_session(ssl_.get(), resume);
  auto done = tls_call([&] { return SSL_connect(ssl_.get()); }, "TLS handshake failed");
  if (!done) {
    // Read before ssl_ is reset. A failed certificate check gives its specific reason in place of
    // the general handshake text.
    const long verify = SSL_get_verify_result(ssl_.get());
    std::string text = done.error();
    if (verify != X509_V_OK) text = fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
    ssl_.reset();
    return std::unexpected(text);
  }
  if (*done == 0) {
    ssl_.reset();
    return std::unexpected(std::string("connection closed during the TLS handshake"));
  }
  return {};
}

std::expected<void, std::string> FtpSocket::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // Caps one call at 1 MiB, which also keeps the length within the int that SSL_write takes.
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1 << 20);
    if (ssl_) {
      auto n = tls_call([&] { return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(chunk)); }, "TLS write failed");
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return std::unexpected(std::string("connection closed by the server"));
      bytes.remove_prefix(static_cast<std::size_t>(*n));
      continue;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error code; otherwise the signal
    // could end the process.
    const ssize_t n = ::send(fd_, bytes.data(), chunk, MSG_NOSIGNAL);
    if (n > 0) {
      // A send may take only part of the bytes; the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EINTR) {
      if (auto w = wait(Wait::Write); !w) return w;
    } else {
      return std::unexpected(ftp_errno_text(errno));
    }
  }
  return {};
}

std::expected<std::size_t, std::string> FtpSocket::read_some(char* out, std::size_t capacity) {
  // SSL_read takes an int, so larger capacities are cut to 1 GiB. The caller just gets fewer
  // bytes.
  const int cap = static_cast<int>(std::min<std::size_t>(capacity, 1 << 30));
  if (ssl_) {
    auto n = tls_call([&] { return SSL_read(ssl_.get(), out, cap); }, "TLS read failed");
    if (!n) return std::unexpected(n.error());
    return static_cast<std::size_t>(*n);
  }
  for (;;) {
    const ssize_t n = ::recv(fd_, out, static_cast<std::size_t>(cap), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EINTR) {
      if (auto w = wait(Wait::Read); !w) return std::unexpected(w.error());
      continue;
    }
    return std::unexpected(ftp_errno_text(errno));
  }
}

void FtpSocket::close_after_writing() {
  if (fd_ < 0) return;
  if (ssl_) {
    for (;;) {
      ERR_clear_error();
      const int rc = SSL_shutdown(ssl_.get());
      // 0 means our notification is out but the peer's hasn't come. That is enough here, since the
      // loop below waits for the peer to close.
      if (rc >= 0) break;
      const int error = SSL_get_error(ssl_.get(), rc);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
      if (!wait(error == SSL_ERROR_WANT_READ ? Wait::Read : Wait::Write)) break;
    }
    // Dropped now so that close() at the end doesn't send a second notification.
    ssl_.reset();
  }
  ::shutdown(fd_, SHUT_WR);
  // Reads straight from the socket even after TLS, since the bytes are thrown away and needn't be
  // decrypted. The loop ends when the peer closes, on an error or when a wait times out.
  char drop[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, drop, sizeof drop, 0);
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && wait(Wait::Read)) continue;
    break;
  }
  close();
}

// Leaves the object as if never connected, so a second call does nothing.
void FtpSocket::close() {
  if (ssl_) {
    // One close notification; the peer's answer is not awaited.
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    ssl_.reset();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace kx
