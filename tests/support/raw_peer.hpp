// A plain TCP connection to a loopback server, close-on-exec, that sends and reads
// raw bytes, optionally from a chosen local address (another loopback address, to
// look like another client). Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx::test {

struct RawPeer {
  int fd = -1;
  // Set by read_all: the server closed the connection cleanly (end of stream), as
  // opposed to a reset or a silence of `wait`.
  mutable bool ended_cleanly = false;

  explicit RawPeer(std::uint16_t port, const char* from = nullptr) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        fd = -1;
        return;
      }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  ~RawPeer() {
    if (fd >= 0) ::close(fd);
  }
  // False once the server has closed the connection.
  bool send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything until the server closes or `wait` passes without a byte.
  std::string read_all(std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) const {
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ended_cleanly = n == 0;
    return out;
  }
  // Reads until `marker` has arrived (a whole answer head, say), the server closes,
  // or `wait` passes without a byte.
  std::string read_until(std::string_view marker, std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) const {
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char byte;
    while (out.find(marker) == std::string::npos && ::recv(fd, &byte, 1, 0) == 1) out.push_back(byte);
    return out;
  }
  // One answer: its head and a body of the length the head gives.
  std::string read_answer(std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) const {
    std::string out = read_until("\r\n\r\n", wait);
    const std::size_t at = out.find("Content-Length: ");
    std::size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
    char byte;
    for (; length > 0 && ::recv(fd, &byte, 1, 0) == 1; --length) out.push_back(byte);
    return out;
  }
  // True when the server has closed the connection (nothing more to read).
  bool closed_by_server() const {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
};

}  // namespace kx::test
