/*
 * Turns one request into an event and a reply, taking the state's lock up to three times. The
 * first time copies the signature settings, the second admits the event, and the third settles one
 * that had to be kept. Signature check, parsing and `keep` run between them without the lock. The
 * subscription can therefore end or be replaced in each gap, so its iterator is never carried from
 * one locked block to the next.
 */
#include "connect/webhook/webhook_server_handle.hpp"

#include <chrono>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "connect/webhook/webhook_signature.hpp"
#include "engine/exec/diagnostics.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

bool printable_value(std::string_view value) {
  for (unsigned char c : value) {
    // The bytes are read as unsigned, so those from 0x80 up compare above 0x7E and are refused.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

WebhookReply json_reply(int status, const char* body) {
  WebhookReply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", "application/json");
  if (status == 200) reply.headers.emplace_back("X-Webhook-Received", "true");
  if (status == 503) reply.headers.emplace_back("Retry-After", "5");
  reply.body = body;
  return reply;
}

WebhookReply received() { return json_reply(200, R"({"status":"received"})"); }

// A path no subscription consumes: nothing would take the request, so it is not
// acknowledged. One whose consumer stopped asks the sender to come again.
WebhookReply unknown_path(const WebhookServerState& state, const std::string& path) {
  // Reads `closed`, so the caller must hold the state's lock.
  if (state.closed.contains(path)) return json_reply(503, R"({"status":"unavailable"})");
  return json_reply(404, R"({"status":"unknown_path"})");
}

WebhookReply unavailable() { return json_reply(503, R"({"status":"unavailable"})"); }

std::string event_type_of(const std::map<std::string, std::string>& headers) {
  // The first name present wins, even when its value is empty.
  for (const char* name : {"x-webhook-event", "x-github-event", "x-shopify-topic"}) {
    auto it = headers.find(name);
    if (it != headers.end()) return it->second;
  }
  return {};
}

// What the handler reads of a subscription before it builds the event.
struct Check {
  // Copies, not references: they are read after the lock is released, when the subscription may be
  // gone.
  std::string secret;
  std::string sig_header;
  std::string sig_algo;
};

}  // namespace

std::map<std::string, std::string> webhook_header_map(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::map<std::string, std::string> map;
  for (const auto& [name, value] : headers) {
    // "X-A: 1" followed by "x-a: 2" leaves x-a = 2, but if the later value is unprintable the
    // earlier one stays.
    if (printable_value(value)) map[ascii_lower(name)] = value;
  }
  return map;
}

WebhookReply webhook_server_handle(const WebhookRequest& request, const std::string& source_ip,
                                   WebhookServerState& state) {
  const std::string path = request.path.empty() ? std::string("/") : request.path;
  std::optional<Check> check;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.subscriptions.find(path);
    if (it == state.subscriptions.end()) return unknown_path(state, path);
    if (it->second.closing) return unavailable();
    check = Check{it->second.secret, it->second.sig_header, it->second.sig_algo};
  }

  WebhookEvent event;
  event.headers = webhook_header_map(request.headers);
  if (!check->secret.empty()) {
    // The map's keys are lower case, so sig_header is found only if it is lower case too. A
    // missing header gives an empty value, which fails verification.
    auto sig = event.headers.find(check->sig_header);
    const std::string_view value = sig == event.headers.end() ? std::string_view() : std::string_view(sig->second);
    // Set only when there is a secret; without one signature_valid keeps its initial state.
    event.signature_valid = verify_webhook_signature(request.body, check->secret, value, check->sig_algo);
    if (!*event.signature_valid) {
      diag_line(fmt::format("Webhook: invalid or missing signature on {} from {}: refused (401)\n", path, source_ip));
      return json_reply(401, R"({"status":"invalid_signature"})");
    }
  }
  event.event_id = webhook_delivery_id(event.headers, request.body);
  event.event_type = event_type_of(event.headers);
  event.source_ip = source_ip;
  event.path = path;
  event.received_at = utc_rfc3339(std::chrono::system_clock::now());
  if (auto parsed = parse_json(request.body)) {
    event.payload = std::move(*parsed);
  } else {
    // A body that does not parse as JSON is still accepted, with its text as the payload.
    event.payload = utf8_lossy(request.body);
  }

  std::function<bool(const WebhookEvent&)> keep;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(state.mutex);
    // Looked up afresh, since the subscription seen above may have ended while the signature was
    // checked.
    auto it = state.subscriptions.find(path);
    if (it == state.subscriptions.end()) return unknown_path(state, path);
    switch (webhook_admit(state.subscriptions, path, event)) {
      case WebhookAdmission::NoPath: return unknown_path(state, path);
      case WebhookAdmission::Refused:
        // Refused covers both a closing subscription and a full queue; `closing` tells them apart
        // for the reply.
        return it->second.closing ? unavailable() : json_reply(503, R"({"status":"queue_full"})");
      case WebhookAdmission::Duplicate:
      // A duplicate also gets 200, so the sender stops repeating it.
      case WebhookAdmission::Queued: return received();
      case WebhookAdmission::ToKeep: break;
    }
    // The copied function stays callable if the subscription is removed while it runs. The serial
    // goes to webhook_settle with the path, because by then the same path may belong to another
    // subscription.
    keep = it->second.keep;
    serial = it->second.serial;
  }
  // Kept outside the lock: requests arriving meanwhile share the journal's flush.
  const bool kept = keep(event);
  {
    std::lock_guard lock(state.mutex);
    // Settled even when keeping failed, so that an admitted request does not stay pending. The
    // event is moved only here, after `keep` has read it.
    webhook_settle(state.subscriptions, path, serial, std::move(event), kept);
  }
  // Wakes a close that waits for admitted requests to be settled.
  state.settled.notify_all();
  return kept ? received() : unavailable();
}

}  // namespace kx
