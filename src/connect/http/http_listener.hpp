// A cpp-httplib server listening on one address, served on a thread of its own
// and a pool of worker threads. The caller sets the routes and limits on the
// server before start(); the listener owns it from then on.
// Thread safety: port() from any thread; stop() and the destructor from one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace kx {

class HttpListener {
 public:
  // Binds `host`:`port` (port 0: a free one; a port in use is refused) and starts
  // serving. The error is the system's reason the address could not be bound.
  static std::expected<std::unique_ptr<HttpListener>, std::string> start(std::unique_ptr<httplib::Server> server,
                                                                          const std::string& host, std::uint16_t port);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  std::uint16_t port() const { return port_; }
  // Closes the listening socket at once, then waits until the open connections have
  // ended (each within the server's keep-alive time) and the threads are joined.
  void stop();

 private:
  HttpListener(std::unique_ptr<httplib::Server> server, std::uint16_t port);
  std::unique_ptr<httplib::Server> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace kx
