// The bridge's connections, up to the point where a request's header block is
// whole. It listens on 127.0.0.1 with SO_REUSEADDR only (no other socket can
// bind the port beside it and take a share of its connections) and accepts
// connections close-on-exec. One screening thread reads the header block of
// every connection that waits for one, so a peer that is silent, slow or sends
// endless header lines holds no worker:
//   - the block (request line, header lines, blank line) must be whole within
//     `header_deadline` of the connection's start or of its previous answer,
//     else the connection is closed without an answer;
//   - a block longer than `header_cap` bytes or with more than `header_lines`
//     header lines is answered 431 and the connection closed; nothing of it is
//     kept beyond the cap.
// A whole block goes with the connection to one of `workers` threads, which calls
// `serve` with a stream that first yields the bytes already read. `serve` answers
// one request; when it says the connection may stay open (and `last` was false),
// the connection goes back to screening for its next request.
//
// open() binds and listens; start() begins accepting and serving, so that what the
// caller sets up between the two (knowing the port) is seen by every serving thread.
// stop() closes the listening socket and every connection and joins all threads;
// the destructor stops. `serve` is called from the worker threads concurrently.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "connect/http/http_connection.hpp"

namespace kx {

struct ListenerOptions {
  std::uint16_t port = 0;  // 0: a free port
  std::size_t workers = 64;
  std::size_t header_cap = std::size_t{64} << 10;
  std::size_t header_lines = 100;
  std::chrono::milliseconds header_deadline{5000};
  std::chrono::milliseconds io_timeout{5000};  // each read or write while a request is served
  std::size_t requests_per_connection = 100;
};

// Answers one request read from `stream`; true when the connection may serve
// another. `last`: the connection is closed after this answer whatever is returned.
using ServeRequest = std::function<bool(httplib::Stream& stream, bool last)>;

class BridgeListener {
 public:
  static std::expected<std::unique_ptr<BridgeListener>, std::string> open(ListenerOptions options);
  // Once only.
  void start(ServeRequest serve);
  ~BridgeListener();
  BridgeListener(const BridgeListener&) = delete;
  BridgeListener& operator=(const BridgeListener&) = delete;

  std::uint16_t port() const;
  // The listening socket's descriptor while listening.
  int socket() const;
  void stop();

  struct State;

 private:
  explicit BridgeListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kx
