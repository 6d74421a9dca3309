// The request handler of a local webhook server: a request on a subscribed path
// becomes a WebhookEvent, its signature is checked when the path has a secret, and
// it is offered to the path's queue; every request gets a small JSON status at once:
//   200 {"status":"received"}          received, repeated, or dropped by the overflow policy
//   401 {"status":"invalid_signature"} a secret is set and the signature is wrong
//   404 {"status":"unknown_path"}      no subscription consumes the path
//   503 {"status":"queue_full"}        full queue under the policy "error" (Retry-After 5)
// Thread safety: any number of requests at once; the subscription table's lock is
// held only to read a subscription's check settings and to enqueue.
#pragma once

#include <deque>
#include <map>
#include <mutex>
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
};

// Header names in lower case, the later of a repeated name kept; a header whose
// value holds a byte other than printable ASCII or tab is left out.
std::map<std::string, std::string> webhook_header_map(const std::vector<std::pair<std::string, std::string>>& headers);

WebhookReply webhook_server_handle(const WebhookRequest& request, const std::string& source_ip,
                                   WebhookServerState& state);

}  // namespace kx
