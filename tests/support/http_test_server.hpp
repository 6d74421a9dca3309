// A small HTTP server on 127.0.0.1 for tests of HTTP clients where no real server of
// the protocol exists (plain APIs, OAuth2 token endpoints, the GitHub API, a Kafka
// REST proxy): it records every request and answers with the test's handler. Plain
// or TLS (with a certificate and key file), served by HttpListener. Header-only: the
// test program links cpp-httplib. The server stops when the object goes, also when a
// test fails.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "connect/http/http_listener.hpp"

namespace kx::test {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  httplib::Headers headers;
  httplib::Params params;  // the query, decoded
  std::string body;
  int remote_port = 0;  // tells one connection from another

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  std::size_t header_count(const std::string& name) const { return headers.count(name); }
  std::string param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
};

using TestHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

class TestHttpServer {
public:
  explicit TestHttpServer(TestHandler handler = {}) { start(std::make_unique<httplib::Server>(), std::move(handler)); }
  TestHttpServer(const std::string& cert_file, const std::string& key_file, TestHandler handler = {}) : tls_(true) {
    start(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str()), std::move(handler));
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string url(const std::string& path = "") const {
    return fmt::format("{}://127.0.0.1:{}{}", tls_ ? "https" : "http", port_, path);
  }
  int port() const { return port_; }

  void set_handler(TestHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

private:
  void start(std::unique_ptr<httplib::Server> server, TestHandler handler) {
    handler_ = std::move(handler);
    const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      TestHandler handler;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(RecordedRequest{req.method, req.path, req.target, req.headers, req.params, req.body, req.remote_port});
        handler = handler_;
      }
      if (handler) handler(req, res);
    };
    server->Get(".*", serve);
    server->Post(".*", serve);
    server->Put(".*", serve);
    server->Patch(".*", serve);
    server->Delete(".*", serve);
    server->Options(".*", serve);
    auto listener = HttpListener::start(std::move(server), "127.0.0.1", 0);
    if (!listener) throw std::runtime_error("test HTTP server: " + listener.error());
    listener_ = std::move(*listener);
    port_ = listener_->port();
  }

  mutable std::mutex mutex_;
  TestHandler handler_;
  std::vector<RecordedRequest> requests_;
  bool tls_ = false;
  int port_ = 0;
  std::unique_ptr<HttpListener> listener_;  // last: stops before the members its handler uses go
};

}  // namespace kx::test
