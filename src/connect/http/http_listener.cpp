#include "connect/http/http_listener.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kx {

std::expected<std::unique_ptr<HttpListener>, std::string> HttpListener::start(std::unique_ptr<httplib::Server> server,
                                                                               const std::string& host,
                                                                               std::uint16_t port) {
  // SO_REUSEADDR only: with SO_REUSEPORT (cpp-httplib's default) a second server
  // could take a port that is in use and share its connections.
  server->set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  errno = 0;
  int bound = port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    const int err = errno;
    return std::unexpected(err != 0 ? std::string(std::strerror(err)) : std::string("the address cannot be bound"));
  }
  std::unique_ptr<HttpListener> listener(new HttpListener(std::move(server), static_cast<std::uint16_t>(bound)));
  httplib::Server* s = listener->server_.get();
  listener->thread_ = std::thread([s] { s->listen_after_bind(); });
  // The server counts as running from the first step of listen_after_bind on; a stop
  // before that step would be lost.
  while (!s->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return listener;
}

HttpListener::HttpListener(std::unique_ptr<httplib::Server> server, std::uint16_t port)
    : server_(std::move(server)), port_(port) {}

HttpListener::~HttpListener() { stop(); }

void HttpListener::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

}  // namespace kx
