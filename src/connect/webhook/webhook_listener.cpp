#include "connect/webhook/webhook_listener.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "connect/http/stream_http_server.hpp"
#include "connect/http/tcp_listen.hpp"
#include "engine/exec/diagnostics.hpp"
#include "platform/process_info.hpp"

namespace kx {
// Named, since the listener's loop holds what its connections share.
namespace webhook_listening {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16384;
// Connections one listener serves at once; past it accepting waits.
constexpr std::size_t kMaxConnections = 512;
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
// How long a connection closed after an answer is still drained, so that the
// answer is not lost to a reset caused by unread bytes.
constexpr auto kLinger = std::chrono::milliseconds(1000);

// httplib adds these to a request's headers itself.
bool added_by_server(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

void send_reply(const WebhookReply& reply, httplib::Response& res) {
  // A handler's 401, 404 or 503 comes after the request was read whole.
  StreamHttpServer::request_read_whole();
  res.status = reply.status;
  std::string content_type;
  for (const auto& [name, value] : reply.headers) {
    if (name == "Content-Type" || name == "content-type") {
      content_type = value;
    } else {
      res.set_header(name, value);
    }
  }
  if (!reply.body.empty() || !content_type.empty()) res.set_content(reply.body, content_type.c_str());
}

using Route = std::function<void(const httplib::Request&, httplib::Response&)>;

bool body_too_large(const httplib::Request& req, std::size_t limit) {
  if (!req.has_header("Content-Length")) return false;
  const std::string& text = req.get_header_value("Content-Length");
  std::size_t length = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9' || length > (std::size_t{1} << 60)) return true;
    length = length * 10 + static_cast<std::size_t>(ch - '0');
  }
  return length > limit;
}

// The stream a connection thread is answering a request from.
thread_local const HttpConnectionStream* t_serving = nullptr;

// What a listener's connections share: the HTTP layer with its routes and the limits.
struct Served {
  StreamHttpServer http;
  WebhookListenLimits limits;
  std::atomic<std::size_t> connections{0};
};

// Every standard method on every path (HEAD goes with GET); a body over the limit is
// refused before it is read, also when the client waits for "100 Continue".
std::shared_ptr<Served> served_by(const Route& route, const WebhookListenLimits& limits) {
  auto served = std::make_shared<Served>();
  served->limits = limits;
  StreamHttpServer& http = served->http;
  const std::size_t body_limit = limits.body_limit;
  http.set_payload_max_length(body_limit);
  http.set_keep_alive_max_count(limits.requests_per_connection);
  http.set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(limits.header_deadline).count());
  http.set_expect_100_continue_handler([body_limit](const httplib::Request& req, httplib::Response& res) {
    if (!body_too_large(req, body_limit)) return 100;
    res.status = 413;
    return 413;
  });
  http.set_pre_routing_handler([body_limit](const httplib::Request& req, httplib::Response& res) {
    if (!body_too_large(req, body_limit)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 413;
    return httplib::Server::HandlerResponse::Handled;
  });
  // A body of unannounced length that outgrows the cap fails its reading.
  http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (t_serving != nullptr && t_serving->over_body_cap()) res.status = 413;
    return httplib::Server::HandlerResponse::Unhandled;
  }));
  http.Get(".*", route);
  http.Post(".*", route);
  http.Put(".*", route);
  http.Patch(".*", route);
  http.Delete(".*", route);
  http.Options(".*", route);
  return served;
}

// Ends the sending side, drops what the client still sends for a while, then closes.
void linger_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto end = Clock::now() + kLinger;
  char drain[kReadChunk];
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    if (!wait_socket_ready(fd, POLLIN, std::chrono::ceil<std::chrono::milliseconds>(end - now))) break;
    const ssize_t n = ::recv(fd, drain, sizeof drain, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
  }
  ::close(fd);
}

// Reads until the next request's header block is whole; false when the connection
// was closed instead (the deadline passed, the client left, or the block was over
// the limits and answered 431).
bool read_header_block(HttpConnection& c, const WebhookListenLimits& limits) {
  char chunk[kReadChunk];
  for (;;) {
    switch (screen_header_block(c, limits.header)) {
      case HeaderBlock::Whole:
        return true;
      case HeaderBlock::TooLarge: {
        [[maybe_unused]] const auto sent =
            ::send(c.fd, kHeaderTooLargeAnswer, std::strlen(kHeaderTooLargeAnswer), MSG_NOSIGNAL | MSG_DONTWAIT);
        linger_close(c.fd);
        return false;
      }
      case HeaderBlock::Incomplete:
        break;
    }
    const auto now = Clock::now();
    if (now >= c.deadline ||
        !wait_socket_ready(c.fd, POLLIN, std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now))) {
      ::close(c.fd);
      return false;
    }
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) {
      ::close(c.fd);
      return false;
    }
    c.bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

// One connection's task: its requests one after the other until it ends.
void serve_connection(const std::shared_ptr<Served>& served, int fd) {
  set_current_thread_name("kx-webhook-conn");
  const WebhookListenLimits& limits = served->limits;
  HttpConnection c;
  c.fd = fd;
  c.deadline = Clock::now() + limits.header_deadline;
  for (;;) {
    if (!read_header_block(c, limits)) break;
    ++c.served;
    const bool last = c.served >= limits.requests_per_connection;
    bool keep = false;
    {
      HttpConnectionStream stream(c, limits.io_timeout, limits.body_limit);
      t_serving = &stream;
      keep = served->http.serve_one(stream, last) && !last;
      t_serving = nullptr;
      stream.keep_unread();
    }
    if (!keep) {
      linger_close(c.fd);
      break;
    }
    c.scanned = 0;
    c.lines = 0;
    c.deadline = Clock::now() + limits.header_deadline;
  }
  --served->connections;
}

}  // namespace webhook_listening

using namespace webhook_listening;

struct WebhookListener::Loop {
  std::shared_ptr<Served> served;
  std::vector<std::string> allow_list;
  bool check_allow_list = false;
  bool log_shutdown = false;
  int listen_fd = -1;
  int wake_read = -1;
  int wake_write = -1;
  std::uint16_t port = 0;
  std::thread thread;

  ~Loop() {
    for (int fd : {listen_fd, wake_read, wake_write})
      if (fd >= 0) ::close(fd);
  }

  void admit(int fd) {
    if (check_allow_list) {
      std::string ip;
      int peer_port = 0;
      socket_address(fd, true, ip, peer_port);
      if (!webhook_ip_allowed(allow_list, ip)) {
        diag_line(fmt::format("Webhook: IP {} not allowed\n", ip));
        ::close(fd);
        return;
      }
    }
    // A reply goes out as two writes (head, then body): with Nagle's algorithm the
    // body would wait for the client's delayed ACK of the head.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ++served->connections;
    std::thread([s = served, fd] { serve_connection(s, fd); }).detach();
  }

  void run() {
    set_current_thread_name("kx-webhook-accept");
    for (;;) {
      const bool accepting = served->connections.load() < kMaxConnections;
      pollfd fds[2] = {{wake_read, POLLIN, 0}, {accepting ? listen_fd : -1, POLLIN, 0}};
      const int rc = ::poll(fds, 2, accepting ? -1 : static_cast<int>(kAcceptPause.count()));
      if (rc < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) break;
      if (rc <= 0 || fds[1].revents == 0) continue;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        admit(fd);
      } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: accepting pauses instead of spinning.
        std::this_thread::sleep_for(kAcceptPause);
      }
    }
    if (log_shutdown) diag_line("Webhook server: shutdown\n");
  }
};

WebhookListener::WebhookListener(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

WebhookListener::~WebhookListener() { stop(); }

std::uint16_t WebhookListener::port() const { return loop_->port; }

void WebhookListener::stop() {
  if (!loop_->thread.joinable()) return;
  const char byte = 0;
  [[maybe_unused]] const auto woken = ::write(loop_->wake_write, &byte, 1);
  loop_->thread.join();
  ::close(loop_->listen_fd);
  loop_->listen_fd = -1;
}

namespace {

std::expected<std::unique_ptr<WebhookListener>, std::string> start_loop(std::unique_ptr<WebhookListener::Loop> loop,
                                                                         const std::string& host, std::uint16_t port) {
  auto listening = listen_tcp(host, port);
  if (!listening) return std::unexpected(listening.error().reason);
  loop->listen_fd = listening->fd;
  loop->port = listening->port;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(std::string(std::strerror(errno)));
  loop->wake_read = wake[0];
  loop->wake_write = wake[1];
  WebhookListener::Loop* l = loop.get();
  loop->thread = std::thread([l] { l->run(); });
  return std::make_unique<WebhookListener>(std::move(loop));
}

}  // namespace

bool webhook_ip_allowed(const std::vector<std::string>& allow_list, std::string_view ip) {
  if (allow_list.empty()) return true;
  for (const std::string& entry : allow_list) {
    if (entry.empty() || entry == "0.0.0.0" || entry == ip) return true;
  }
  return false;
}

std::expected<std::unique_ptr<WebhookListener>, std::string> webhook_server_listen(
    const std::string& host, std::uint16_t port, std::vector<std::string> allow_list,
    std::shared_ptr<WebhookServerState> state, const WebhookListenLimits& limits) {
  auto loop = std::make_unique<WebhookListener::Loop>();
  loop->served = served_by(
      [state](const httplib::Request& req, httplib::Response& res) {
        WebhookRequest request{req.method, req.path, {}, req.body};
        // From the header block, so that a header with an empty value is kept.
        if (t_serving != nullptr) {
          request.headers = request_header_lines(t_serving->header_block(), req.headers);
        } else {
          for (const auto& [name, value] : req.headers)
            if (!added_by_server(name)) request.headers.emplace_back(name, value);
        }
        send_reply(webhook_server_handle(request, req.remote_addr, *state), res);
      },
      limits);
  loop->allow_list = std::move(allow_list);
  loop->check_allow_list = true;
  loop->log_shutdown = true;
  auto listener = start_loop(std::move(loop), host, port);
  if (!listener) {
    std::string text = fmt::format("Webhook: cannot listen on {}:{}: {}", host, port, listener.error());
    diag_line(text + "\n");
    return std::unexpected(std::move(text));
  }
  diag_line(fmt::format("Webhook server listening on {}:{}\n", host, (*listener)->port()));
  return listener;
}

std::expected<std::unique_ptr<WebhookListener>, std::string> webhook_responder_listen(
    const std::string& host, std::uint16_t port, std::shared_ptr<WebhookResponder> responder,
    const WebhookListenLimits& limits) {
  auto loop = std::make_unique<WebhookListener::Loop>();
  loop->served = served_by(
      [responder](const httplib::Request& req, httplib::Response& res) {
        send_reply(webhook_responder_handle(req.method, req.path, *responder), res);
      },
      limits);
  auto listener = start_loop(std::move(loop), host, port);
  if (!listener) {
    std::string text = fmt::format("Responder: cannot listen: {}", listener.error());
    diag_line(text + "\n");
    return std::unexpected(std::move(text));
  }
  return listener;
}

}  // namespace kx
