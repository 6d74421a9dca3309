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
  // "error" refuses a new event while the queue is full, "drop_oldest" drops the
  // oldest queued one (it was answered), anything else refuses the new one too.
  std::string overflow;
  std::deque<WebhookEvent> queue;
  // Delivery ids queued within the last dedup_ttl_sec seconds, with the time they
  // were queued; `seen_order` holds the same entries oldest first.
  std::unordered_map<std::string, WebhookClock::time_point> seen;
  std::deque<std::pair<WebhookClock::time_point, std::string>> seen_order;
  std::uint64_t dedup_ttl_sec = 0;  // 0: no duplicate filter
  std::uint64_t max_buffer = 1;     // at least 1
  // Tells one subscription of a path from the one that replaced it.
  std::uint64_t serial = 0;
  // Admitted events being kept (outside the lock); each holds a place in the queue.
  std::size_t keeping = 0;
  // Set when the consumer stops: every new event is refused.
  bool closing = false;
  // Events an overflow policy dropped or refused so far.
  std::uint64_t dropped_count = 0;
  // Keeps an event durably before it is queued (and answered); false refuses it.
  // Called without the table's lock, by as many requests at once as come.
  std::function<bool(const WebhookEvent&)> keep;
  // Told of each event the overflow policy let go (`queued`: it had been answered
  // and queued, under "drop_oldest"), with `dropped_count` after it.
  std::function<void(const WebhookEvent&, bool queued, std::uint64_t count)> dropped;
  // Told (under the lock) when an event joins the queue.
  std::function<void()> arrived;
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

// What an offered event became.
enum class WebhookAdmission : unsigned char {
  NoPath,     // no subscription on the path
  Duplicate,  // its delivery id was seen within the window: answered, not queued
  Refused,    // full queue under "error" or "drop_newest", or the consumer stops
  Queued,     // queued (the subscription keeps nothing)
  ToKeep,     // holds a place: keep it, then webhook_settle
};

// Offers one event to the subscription of `path`. A full queue under "drop_oldest"
// drops its oldest event to make room (once no place is held by an event being
// kept, else the new one is refused). Ids expire only here, when a request arrives;
// an admitted id counts as seen at once. `now` is a monotonic time, later than or
// equal to any earlier call's for the same table.
WebhookAdmission webhook_admit(WebhookSubscriptions& table, std::string_view path, WebhookEvent& event,
                               WebhookClock::time_point now = WebhookClock::now());
// Ends an admission of `ToKeep` for the subscription of `serial`: a kept event joins
// its queue; one not kept gives back its place and its id. A subscription gone or
// replaced meanwhile takes nothing (a kept event stays with whoever kept it).
void webhook_settle(WebhookSubscriptions& table, std::string_view path, std::uint64_t serial, WebhookEvent event,
                    bool kept);

// webhook_admit and, for `ToKeep`, the keep and webhook_settle at once (under the
// caller's lock): false only when the event is refused or not kept.
bool webhook_enqueue(WebhookSubscriptions& table, std::string_view path, WebhookEvent event,
                     WebhookClock::time_point now = WebhookClock::now());

}  // namespace kx
