// A STOMP broker that answers CONNECT without a version, so the session is STOMP 1.0
// (no header escapes): no broker that can be installed here does that, since each
// picks the highest version the client offers. It listens on a free loopback port,
// serves one connection at a time, keeps every frame that follows CONNECT, answers
// a "receipt" header with RECEIPT and closes after DISCONNECT. Header-only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connect/stomp/stomp_frames.hpp"
#include "support/free_port.hpp"

namespace kx::test {

class Stomp10Peer {
 public:
  Stomp10Peer() {
    listen_fd_ = silent_loopback_listener(port_);  // silent until run() accepts
    ::pipe2(wake_, O_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  Stomp10Peer(const Stomp10Peer&) = delete;
  Stomp10Peer& operator=(const Stomp10Peer&) = delete;
  ~Stomp10Peer() {
    [[maybe_unused]] const auto woken = ::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : {listen_fd_, wake_[0], wake_[1]}) ::close(fd);
  }

  std::uint16_t port() const { return port_; }
  // The frames received after CONNECT, without their NUL, in arrival order.
  std::vector<std::string> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  // False once the peer is being stopped, or after `wait_ms` without a byte (-1: no limit).
  bool wait_readable(int fd, int wait_ms) const {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    return ::poll(fds, 2, wait_ms) > 0 && fds[0].revents == 0 && fds[1].revents != 0;
  }

  static void send_all(int fd, const std::string& bytes) {
    [[maybe_unused]] const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  void serve(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      std::string frame;
      while (!buffer.empty() && (buffer[0] == '\n' || buffer[0] == '\r')) buffer.erase(0, 1);
      if (buffer.empty() || stomp_take_frame(buffer, frame) != StompTake::Frame) {
        if (!wait_readable(fd, 10000)) return;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (frame.starts_with("CONNECT")) {
        send_all(fd, std::string("CONNECTED\nsession:kx-test\n\n") + '\0');
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
      }
      if (auto receipt = stomp_raw_header(frame, "receipt")) {
        send_all(fd, "RECEIPT\nreceipt-id:" + *receipt + "\n\n" + '\0');
      }
      if (frame.starts_with("DISCONNECT")) return;
    }
  }

  void run() {
    while (wait_readable(listen_fd_, -1)) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  }

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> frames_;
};

}  // namespace kx::test
