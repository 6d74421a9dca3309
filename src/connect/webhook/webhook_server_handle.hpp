// The request handler of a local webhook server: a request on a subscribed path
// becomes a WebhookEvent, its signature is checked when the path has a secret, and
// it is offered to the path's queue; every request gets a small JSON status at once:
//   200 {"status":"received"}          received, repeated, or dropped by the overflow policy
//   401 {"status":"invalid_signature"} a secret is set and the signature is wrong
//   404 {"status":"unknown_path"}      no subscription consumes the path, nor did one
//   503 {"status":"queue_full"}        full queue under "error" or "drop_newest" (Retry-After 5)
//   503 {"status":"unavailable"}       the path's consumer stops, or has stopped while
//                                      the server still listens (Retry-After 5)
// Thread safety: any number of requests at once; the subscription table's lock is
// held only to read a subscription's check settings, to admit and to queue. A
// subscription's `keep` runs without it, so the requests of many connections are
// kept at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connect/webhook/webhook_reply.hpp"
#include "connect/webhook/webhook_subscription.hpp"

namespace kx {

// What a webhook server shares with its connections, its registry entry and the
// consumers of its queues.
struct WebhookServerState {
  std::mutex mutex;
  WebhookSubscriptions subscriptions;  // guarded by `mutex`
  // Per path, the events acknowledged but not taken when its subscription ended: the
  // next subscription of the path gets them first. Guarded by `mutex`.
  std::map<std::string, std::deque<WebhookEvent>, std::less<>> held;
  // Paths subscribed earlier and not now: their consumer comes back, so a request
  // there is asked to come again. Guarded by `mutex`.
  std::set<std::string, std::less<>> closed;
  // Notified whenever a kept event is settled (see webhook_registry_close).
  std::condition_variable settled;
  std::uint64_t next_serial = 1;  // guarded by `mutex`
};

// Header names in lower case, the later of a repeated name kept; a header whose
// value holds a byte other than printable ASCII or tab is left out.
std::map<std::string, std::string> webhook_header_map(const std::vector<std::pair<std::string, std::string>>& headers);

WebhookReply webhook_server_handle(const WebhookRequest& request, const std::string& source_ip,
                                   WebhookServerState& state);

}  // namespace kx
