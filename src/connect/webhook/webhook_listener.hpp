// The HTTP side of the local webhook endpoints: the accept loop of a webhook server
// (an allow-list of client addresses checked as a connection is accepted: a client
// outside it is closed at once with nothing written) and of a responder, each
// accepted connection then served as HTTP/1 with keep-alive on a thread of its own
// through webhook_server_handle or webhook_responder_handle. Stopping a listener
// frees its port at once; connections already open are served until their clients
// close them or a limit ends them.
// Limits of every connection: its next request's header block must be whole within
// `header_deadline` of the connection's start or of its previous answer (else it is
// closed without an answer) and within HeaderLimits (else 431); a body over
// `body_limit` is answered 413 without being read.
// Lines on standard error: "Webhook server listening on {}", "Webhook: cannot
// listen on {}: {}", "Webhook: IP {} not allowed", "Webhook server: shutdown",
// "Responder: cannot listen: {}".
// Thread safety: port() from any thread; stop() and the destructor from one. The
// shared states guard themselves.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connect/http/http_connection.hpp"
#include "connect/webhook/webhook_responder.hpp"
#include "connect/webhook/webhook_server_handle.hpp"

namespace kx {

inline constexpr std::size_t kWebhookBodyLimit = std::size_t{10} << 20;

struct WebhookListenLimits {
  HeaderLimits header;
  std::chrono::milliseconds header_deadline{10000};
  std::chrono::milliseconds io_timeout{10000};  // each read or write while a request is served
  std::size_t body_limit = kWebhookBodyLimit;
  std::size_t requests_per_connection = 100;
};

// An empty list allows every client; otherwise a client whose address text equals
// an entry, or any client when an entry is "0.0.0.0" or empty.
bool webhook_ip_allowed(const std::vector<std::string>& allow_list, std::string_view ip);

class WebhookListener {
 public:
  struct Loop;
  explicit WebhookListener(std::unique_ptr<Loop> loop);
  ~WebhookListener();
  WebhookListener(const WebhookListener&) = delete;
  WebhookListener& operator=(const WebhookListener&) = delete;

  std::uint16_t port() const;
  // Closes the listening socket; a server's loop then writes "Webhook server: shutdown".
  void stop();

 private:
  std::unique_ptr<Loop> loop_;
};

// Binds `host`:`port` (0: a free port). The error is the "Webhook: cannot listen
// on {}: {}" text, also written to standard error.
std::expected<std::unique_ptr<WebhookListener>, std::string> webhook_server_listen(
    const std::string& host, std::uint16_t port, std::vector<std::string> allow_list,
    std::shared_ptr<WebhookServerState> state, const WebhookListenLimits& limits = {});

// The same for a responder; the error is "Responder: cannot listen: {}".
std::expected<std::unique_ptr<WebhookListener>, std::string> webhook_responder_listen(
    const std::string& host, std::uint16_t port, std::shared_ptr<WebhookResponder> responder,
    const WebhookListenLimits& limits = {});

}  // namespace kx
