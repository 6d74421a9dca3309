// A webhook responder: a small local endpoint that answers requests on one path
// with a set of headers the running lane keeps up to date, and counts them.
// Replies of webhook_responder_handle:
//   path and method match, HEAD        204, the headers, no body
//   match, other method                200, the headers; with expose_body also
//                                      "content-type: application/json" and the
//                                      headers as a JSON object for body
//   anything else                      404, nothing
// A header whose name is not an HTTP token or whose value holds a control byte
// (CR and LF included) is never sent, nor shown in the body.
// Thread safety: the handler runs for many requests at once; the header map is
// replaced whole under its lock, the counter is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "connect/webhook/webhook_reply.hpp"

namespace kx {

using WebhookHeaders = std::map<std::string, std::string>;

struct WebhookResponder {
  std::string path;                  // begins with "/"
  std::vector<std::string> methods;  // upper case
  bool expose_body = false;
  std::atomic<std::uint64_t> request_count{0};
  std::mutex mutex;
  WebhookHeaders headers;  // guarded by `mutex`

  void set_headers(WebhookHeaders replacement) {
    std::lock_guard lock(mutex);
    headers = std::move(replacement);
  }
};

WebhookReply webhook_responder_handle(std::string_view method, std::string_view path, WebhookResponder& responder);

// The header map of a template: a JSON object whose members are header names and
// whose values are texts (other JSON values as their compact text) in which "$name"
// (ASCII letters, digits and "_") is replaced by `values`' text for that name, or by
// nothing. A template that is not a JSON object gives no headers.
WebhookHeaders render_responder_headers(std::string_view template_text, const std::map<std::string, std::string>& values);

}  // namespace kx
