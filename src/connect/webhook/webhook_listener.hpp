// The HTTP side of the local webhook endpoints: a webhook server's listener (all
// standard methods, a source-address allow-list checked before anything is read
// of the body, webhook_server_handle per request) and a responder's listener
// (webhook_responder_handle per request). Both cap request bodies at 10 MiB and
// bound the time a request may take to arrive and a connection may stay idle.
// Lines on standard error: "Webhook server listening on {}", "Webhook: cannot
// listen on {}: {}", "Webhook: IP {} not allowed", "Webhook server: shutdown",
// "Responder: cannot listen: {}".
// Thread safety: the listeners serve from their own threads; the shared states
// guard themselves.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connect/http/http_listener.hpp"
#include "connect/webhook/webhook_responder.hpp"
#include "connect/webhook/webhook_server_handle.hpp"

namespace kx {

inline constexpr std::size_t kWebhookBodyLimit = std::size_t{10} << 20;

// An empty list allows every client; otherwise a client whose address text equals
// an entry, or any client when an entry is "0.0.0.0" or empty.
bool webhook_ip_allowed(const std::vector<std::string>& allow_list, std::string_view ip);

// A listening webhook server; stopping it (or dropping it) closes the port and
// writes "Webhook server: shutdown".
class WebhookServerListener {
 public:
  explicit WebhookServerListener(std::unique_ptr<HttpListener> http) : http_(std::move(http)) {}
  ~WebhookServerListener();
  std::uint16_t port() const { return http_->port(); }

 private:
  std::unique_ptr<HttpListener> http_;
};

// Binds `host`:`port` (0: a free port). The error is the "Webhook: cannot listen
// on {}: {}" text, also written to standard error.
std::expected<std::unique_ptr<WebhookServerListener>, std::string> webhook_server_listen(
    const std::string& host, std::uint16_t port, std::vector<std::string> allow_list,
    std::shared_ptr<WebhookServerState> state);

// The same for a responder; the error is "Responder: cannot listen: {}".
std::expected<std::unique_ptr<HttpListener>, std::string> webhook_responder_listen(
    const std::string& host, std::uint16_t port, std::shared_ptr<WebhookResponder> responder);

}  // namespace kx
