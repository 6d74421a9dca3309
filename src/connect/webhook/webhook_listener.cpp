#include "connect/webhook/webhook_listener.hpp"

#include <chrono>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"

namespace kx {
namespace {

constexpr std::chrono::seconds kReadLimit{10};
constexpr std::time_t kIdleLimitSec = 5;

// httplib adds these to a request's headers itself.
bool added_by_server(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

void send_reply(const WebhookReply& reply, httplib::Response& res) {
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

// Every standard method on every path (HEAD goes with GET).
std::unique_ptr<httplib::Server> routed_server(const Route& route, std::size_t threads) {
  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server->set_payload_max_length(kWebhookBodyLimit);
  server->set_read_timeout(kReadLimit);
  server->set_write_timeout(kReadLimit);
  server->set_keep_alive_timeout(kIdleLimitSec);
  server->Get(".*", route);
  server->Post(".*", route);
  server->Put(".*", route);
  server->Patch(".*", route);
  server->Delete(".*", route);
  server->Options(".*", route);
  return server;
}

std::size_t server_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::max<std::size_t>(4, cores);
}

}  // namespace

bool webhook_ip_allowed(const std::vector<std::string>& allow_list, std::string_view ip) {
  if (allow_list.empty()) return true;
  for (const std::string& entry : allow_list) {
    if (entry.empty() || entry == "0.0.0.0" || entry == ip) return true;
  }
  return false;
}

WebhookServerListener::~WebhookServerListener() {
  http_->stop();
  diag_line("Webhook server: shutdown\n");
}

std::expected<std::unique_ptr<WebhookServerListener>, std::string> webhook_server_listen(
    const std::string& host, std::uint16_t port, std::vector<std::string> allow_list,
    std::shared_ptr<WebhookServerState> state) {
  auto server = routed_server(
      [state](const httplib::Request& req, httplib::Response& res) {
        WebhookRequest request{req.method, req.path, {}, req.body};
        for (const auto& [name, value] : req.headers)
          if (!added_by_server(name)) request.headers.emplace_back(name, value);
        send_reply(webhook_server_handle(request, req.remote_addr, *state), res);
      },
      server_threads());
  server->set_pre_routing_handler(
      [allow = std::move(allow_list)](const httplib::Request& req, httplib::Response& res) {
        if (webhook_ip_allowed(allow, req.remote_addr)) return httplib::Server::HandlerResponse::Unhandled;
        diag_line(fmt::format("Webhook: IP {} not allowed\n", req.remote_addr));
        res.status = 403;
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      });
  const std::string address = fmt::format("{}:{}", host, port);
  auto http = HttpListener::start(std::move(server), host, port);
  if (!http) {
    std::string text = fmt::format("Webhook: cannot listen on {}: {}", address, http.error());
    diag_line(text + "\n");
    return std::unexpected(std::move(text));
  }
  diag_line(fmt::format("Webhook server listening on {}:{}\n", host, (*http)->port()));
  return std::make_unique<WebhookServerListener>(std::move(*http));
}

std::expected<std::unique_ptr<HttpListener>, std::string> webhook_responder_listen(
    const std::string& host, std::uint16_t port, std::shared_ptr<WebhookResponder> responder) {
  auto server = routed_server(
      [responder](const httplib::Request& req, httplib::Response& res) {
        send_reply(webhook_responder_handle(req.method, req.path, *responder), res);
      },
      2);
  auto http = HttpListener::start(std::move(server), host, port);
  if (!http) {
    std::string text = fmt::format("Responder: cannot listen: {}", http.error());
    diag_line(text + "\n");
    return std::unexpected(std::move(text));
  }
  return std::move(*http);
}

}  // namespace kx
