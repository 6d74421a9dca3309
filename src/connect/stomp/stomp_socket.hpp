// One connection to a STOMP broker: TCP, or TLS over it with the peer verified,
// with a read buffer that keeps bytes read past the current frame for the next.
// Every wait has a deadline and ends early when the stop token asks.
// Thread safety: one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "connect/tls/tls_client.hpp"

namespace kx {

using StompClock = std::chrono::steady_clock;

// Why a connection could not be opened: the deadline passed (timed_out), or the
// system's or the TLS layer's reason.
struct StompConnectError {
  bool timed_out = false;
  std::string cause;
};

enum class StompReadStatus : unsigned char { Data, TimedOut, Stopped, Closed, Failed };

class StompSocket {
 public:
  // Connects to host:port within `timeout` (the TLS handshake included).
  static std::expected<std::unique_ptr<StompSocket>, StompConnectError> open(const std::string& host,
                                                                              std::uint16_t port, bool use_tls,
                                                                              std::chrono::milliseconds timeout,
                                                                              std::stop_token stop = {});
  ~StompSocket();
  StompSocket(const StompSocket&) = delete;
  StompSocket& operator=(const StompSocket&) = delete;

  // Writes all of `bytes`; the error is the system's or TLS layer's reason.
  std::expected<void, std::string> write_all(std::string_view bytes);

  // Appends what arrives to `buffer`, waiting until `deadline`. On Failed,
  // `error` holds the reason.
  StompReadStatus fill(StompClock::time_point deadline, std::stop_token stop, std::string& error);

  std::string buffer;  // bytes read and not yet taken

 private:
  StompSocket() = default;
  bool wait_ready(short events, StompClock::time_point deadline, std::stop_token stop, bool& stopped) const;
  int fd_ = -1;
  SslCtxPtr ctx_;
  SslPtr ssl_;
};

}  // namespace kx
