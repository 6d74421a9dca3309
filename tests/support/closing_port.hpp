// A loopback port that accepts connections and closes them at once, counting them:
// a server that drops every client, and a witness that nothing connected.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "support/free_port.hpp"

namespace kx::test {

class ClosingPort {
public:
  ClosingPort() {
    fd_ = silent_loopback_listener(port_);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++accepted_;
        ::close(c);
      }
    });
  }
  ~ClosingPort() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  ClosingPort(const ClosingPort&) = delete;
  ClosingPort& operator=(const ClosingPort&) = delete;
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace kx::test
