#include "connect/webhook/webhook_subscription.hpp"

#include <algorithm>

#include "engine/text/ascii_text.hpp"

namespace kx {

WebhookSubscription webhook_subscription_new(std::string node_id, std::string secret, std::string sig_header,
                                             std::string sig_algo, std::uint64_t dedup_ttl_sec,
                                             std::uint64_t max_buffer, std::string overflow) {
  WebhookSubscription s;
  s.node_id = std::move(node_id);
  s.secret = std::move(secret);
  s.sig_header = ascii_lower(sig_header);
  s.sig_algo = std::move(sig_algo);
  s.overflow = std::move(overflow);
  s.dedup_ttl_sec = dedup_ttl_sec;
  s.max_buffer = max_buffer == 0 ? 1 : max_buffer;
  return s;
}

namespace {

void forget_expired_ids(WebhookSubscription& s, WebhookClock::time_point now) {
  const auto ttl = std::chrono::seconds(s.dedup_ttl_sec);
  while (!s.seen_order.empty() && now - s.seen_order.front().first >= ttl) {
    auto it = s.seen.find(s.seen_order.front().second);
    if (it != s.seen.end() && it->second == s.seen_order.front().first) s.seen.erase(it);
    s.seen_order.pop_front();
  }
}

}  // namespace

void webhook_subscription_seen_before(WebhookSubscription& s,
                                      const std::vector<std::pair<std::string, std::uint64_t>>& ids,
                                      WebhookClock::time_point now, std::uint64_t wall_now_ms) {
  if (s.dedup_ttl_sec == 0) return;
  auto sorted = ids;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  const auto ttl = std::chrono::seconds(s.dedup_ttl_sec);
  for (const auto& [id, at_ms] : sorted) {
    const auto age = std::chrono::milliseconds(at_ms >= wall_now_ms ? 0 : wall_now_ms - at_ms);
    if (age >= ttl) continue;
    const WebhookClock::time_point at = now - age;
    s.seen[id] = at;
    s.seen_order.emplace_back(at, id);
  }
}

WebhookAdmission webhook_admit(WebhookSubscriptions& table, std::string_view path, WebhookEvent& event,
                               WebhookClock::time_point now) {
  auto found = table.find(path);
  if (found == table.end()) return WebhookAdmission::NoPath;
  WebhookSubscription& s = found->second;
  if (s.closing) return WebhookAdmission::Refused;
  if (s.dedup_ttl_sec > 0) {
    forget_expired_ids(s, now);
    if (s.seen.contains(event.event_id)) return WebhookAdmission::Duplicate;
  }
  if (s.queue.size() + s.keeping >= s.max_buffer) {
    if (s.overflow != "drop_oldest" || s.queue.empty()) {
      if (s.overflow != "error") {
        ++s.dropped_count;
        if (s.dropped) s.dropped(event, false, s.dropped_count);
      }
      return WebhookAdmission::Refused;
    }
    ++s.dropped_count;
    if (s.dropped) s.dropped(s.queue.front(), true, s.dropped_count);
    s.queue.pop_front();
  }
  if (s.dedup_ttl_sec > 0) {
    s.seen[event.event_id] = now;
    s.seen_order.emplace_back(now, event.event_id);
  }
  if (s.keep) {
    ++s.keeping;
    return WebhookAdmission::ToKeep;
  }
  s.queue.push_back(std::move(event));
  if (s.arrived) s.arrived();
  return WebhookAdmission::Queued;
}

void webhook_settle(WebhookSubscriptions& table, std::string_view path, std::uint64_t serial, WebhookEvent event,
                    bool kept) {
  auto found = table.find(path);
  if (found == table.end() || found->second.serial != serial) return;
  WebhookSubscription& s = found->second;
  --s.keeping;
  if (!kept) {
    // Not answered: a retry of the id must be let in.
    if (auto it = s.seen.find(event.event_id); it != s.seen.end()) s.seen.erase(it);
    return;
  }
  s.queue.push_back(std::move(event));
  if (s.arrived) s.arrived();
}

bool webhook_enqueue(WebhookSubscriptions& table, std::string_view path, WebhookEvent event,
                     WebhookClock::time_point now) {
  switch (webhook_admit(table, path, event, now)) {
    case WebhookAdmission::Refused: return false;
    case WebhookAdmission::ToKeep: {
      const WebhookSubscription& s = table.find(path)->second;
      const bool kept = s.keep(event);
      webhook_settle(table, path, s.serial, std::move(event), kept);
      return kept;
    }
    default: return true;
  }
}

}  // namespace kx
