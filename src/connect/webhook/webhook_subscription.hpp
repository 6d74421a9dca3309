// The subscriptions of one local webhook server: per path, the queue where
// received requests wait for their consumer, with its duplicate filter and its
// overflow policy. Plain records; every operation here runs under the lock of the
// server's subscription table (WebhookServerState), which the caller holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connect/webhook/webhook_event.hpp"

namespace kx {

using WebhookClock = std::chrono::steady_clock;

struct WebhookSubscription {
  std::string node_id;
  std::string secret;      // empty: no signature check
  std::string sig_header;  // lower case
  std::string sig_algo;
  std::string overflow;  // "error", "drop_oldest", anything else drops the new event
  std::deque<WebhookEvent> queue;
  // Delivery ids queued within the last dedup_ttl_sec seconds, with the time they
  // were queued; `seen_order` holds the same entries oldest first.
  std::unordered_map<std::string, WebhookClock::time_point> seen;
  std::deque<std::pair<WebhookClock::time_point, std::string>> seen_order;
  std::uint64_t dedup_ttl_sec = 0;  // 0: no duplicate filter
  std::uint64_t max_buffer = 1;     // at least 1
  // Keeps an event durably before it is queued (and answered); false refuses it.
  std::function<bool(const WebhookEvent&)> keep;
  // Told of a kept event that a full queue under "drop_oldest" dropped.
  std::function<void(const WebhookEvent&)> dropped;
};

// Path -> subscription, ordered by path so that a node holding several paths is
// always served the same one first.
using WebhookSubscriptions = std::map<std::string, WebhookSubscription, std::less<>>;

// An empty subscription; `sig_header` is stored in lower case and a `max_buffer`
// of 0 as 1.
WebhookSubscription webhook_subscription_new(std::string node_id, std::string secret, std::string sig_header,
                                             std::string sig_algo, std::uint64_t dedup_ttl_sec,
                                             std::uint64_t max_buffer, std::string overflow);

// Counts `ids` (delivery id, ms since the Unix epoch it was taken) as queued at the
// monotonic time as long ago before `now` as they were before `wall_now_ms`, oldest
// first; ids already older than the window are left out.
void webhook_subscription_seen_before(WebhookSubscription& s,
                                      const std::vector<std::pair<std::string, std::uint64_t>>& ids,
                                      WebhookClock::time_point now, std::uint64_t wall_now_ms);

// Offers one event to the subscription of `path`. False only when a full queue
// under the policy "error", or the subscription's `keep`, refuses it; a path without subscription, a delivery id
// seen within the window, and an event dropped by another policy all count as
// received (true). Ids expire only here, when a request arrives. `now` is a
// monotonic time, later than or equal to any earlier call's for the same table.
bool webhook_enqueue(WebhookSubscriptions& table, std::string_view path, WebhookEvent event,
                     WebhookClock::time_point now = WebhookClock::now());

}  // namespace kx
