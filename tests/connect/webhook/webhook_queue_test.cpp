// The subscription queue's rules (duplicate window, the three overflow policies),
// the delivery-id precedence and the signature check.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <openssl/hmac.h>

#include "connect/webhook/webhook_signature.hpp"
#include "connect/webhook/webhook_subscription.hpp"
#include "engine/text/hex_text.hpp"

namespace kx {
namespace webhook_queue_test {

using namespace std::chrono_literals;

// Offers events to a subscription table at chosen times, then compares the answers and what the
// queue holds, in order. One group uses webhook_enqueue, which settles the matter in a single
// call. Another splits the work into webhook_admit, which reserves a place, and webhook_settle,
// which queues the event or gives the place back. Times are passed in as arguments, so a window of
// an hour is tested without waiting. The remaining tests need no table: they derive a delivery id
// from headers, and check signature headers against an HMAC computed here with OpenSSL.
WebhookEvent event(std::string id) {
  WebhookEvent e;
  e.event_id = std::move(id);
  return e;
}

// Lists ids from front to back, so expected lists start with the oldest event. The entry "/hook"
// must exist first, because at throws when the key is absent.
std::vector<std::string> queued_ids(const WebhookSubscriptions& table) {
  std::vector<std::string> ids;
  for (const WebhookEvent& e : table.at("/hook").queue) ids.push_back(e.event_id);
  return ids;
}

TEST(WebhookQueue, Rules) {
  struct Offer {
    std::string id;
    std::chrono::seconds at;
    // The expected return of webhook_enqueue. True does not prove the event was queued: a repeat
    // within the window also returns true and leaves the queue as it was.
    bool accepted;
  };
  struct Case {
    const char* name;
    // Duplicate window in seconds, where 0 disables the check. The end is exclusive: with 3600, a
    // repeat at 1s is absorbed, but one at exactly 3600s is queued again.
    std::uint64_t ttl;
    std::uint64_t max_buffer;
    const char* overflow;
    std::vector<Offer> offers;
    std::vector<std::string> queued;
  } cases[] = {
      {"a repeated id within the window is acknowledged, not queued", 3600, 10, "drop_oldest",
       {{"a", 0s, true}, {"a", 1s, true}}, {"a"}},
      {"after the window the id is queued again", 3600, 10, "drop_oldest",
       {{"a", 0s, true}, {"a", 3600s, true}}, {"a", "a"}},
      {"no window queues every repeat", 0, 10, "drop_oldest", {{"a", 0s, true}, {"a", 0s, true}}, {"a", "a"}},
      {"drop_oldest makes room", 0, 2, "drop_oldest", {{"1", 0s, true}, {"2", 0s, true}, {"3", 0s, true}},
       {"2", "3"}},
      {"error refuses the newest", 0, 2, "error", {{"1", 0s, true}, {"2", 0s, true}, {"3", 0s, false}}, {"1", "2"}},
      {"drop_newest refuses the newest: it is never answered as received", 0, 2, "drop_newest",
       {{"1", 0s, true}, {"2", 0s, true}, {"3", 0s, false}}, {"1", "2"}},
      {"a buffer of 0 holds one", 0, 0, "drop_oldest", {{"1", 0s, true}, {"2", 0s, true}}, {"2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebhookSubscriptions table;
    // Each case gets a new table, so neither remembered ids nor queued events reach the next one.
    table.emplace("/hook", webhook_subscription_new("n1", "", "X-Sig", "sha256", c.ttl, c.max_buffer, c.overflow));
    const auto t0 = WebhookClock::now();
    // The offers share one table and run in order, so each sees what the earlier ones left. With a
    // limit of 2 under drop_oldest, offers 1 and 2 fill the queue and 3 pushes out 1, leaving 2
    // and 3.
    for (const Offer& o : c.offers) EXPECT_EQ(webhook_enqueue(table, "/hook", event(o.id), t0 + o.at), o.accepted);
    EXPECT_EQ(queued_ids(table), c.queued);
  }
}

// A refusal must not leave the id remembered. Otherwise the second offer of "2", 1s later and well
// inside the 3600s window, would count as a repeat and be acknowledged without being queued.
TEST(WebhookQueue, RefusedIdIsQueuedAfterAPopAndUnknownPathsAreAcknowledged) {
  WebhookSubscriptions table;
  table.emplace("/hook", webhook_subscription_new("n1", "", "X-Sig", "sha256", 3600, 1, "error"));
  const auto t0 = WebhookClock::now();
  EXPECT_TRUE(webhook_enqueue(table, "/hook", event("1"), t0));
  EXPECT_FALSE(webhook_enqueue(table, "/hook", event("2"), t0));
  table.at("/hook").queue.pop_front();
  EXPECT_TRUE(webhook_enqueue(table, "/hook", event("2"), t0 + 1s));
  EXPECT_EQ(queued_ids(table), std::vector<std::string>{"2"});
  EXPECT_TRUE(webhook_enqueue(table, "/other", event("3"), t0));
  EXPECT_EQ(table.at("/hook").sig_header, "x-sig");
}

// A subscription that keeps its events durably: an admitted event holds a place in
// the queue while it is kept (outside the lock), so a burst of concurrent requests
// never queues more than max_buffer; one not kept gives back its place and its id.
TEST(WebhookQueue, EventsBeingKeptHoldTheirPlaces) {
  // One call of the dropped callback. The flag separates an event evicted from the queue (true)
  // from one turned away on arrival (false).
  struct Drop {
    std::string id;
    bool queued;
    std::uint64_t count;
    bool operator==(const Drop&) const = default;
  };
  for (const char* overflow : {"error", "drop_oldest", "drop_newest"}) {
    SCOPED_TRACE(overflow);
    WebhookSubscriptions table;
    std::vector<Drop> drops;
    WebhookSubscription sub = webhook_subscription_new("n1", "", "x-sig", "sha256", 3600, 2, overflow);
    sub.keep = [](const WebhookEvent&) { return true; };
    sub.dropped = [&](const WebhookEvent& e, bool queued, std::uint64_t count) { drops.push_back({e.event_id, queued, count}); };
    // webhook_settle must give this number as well as the path, so a settle with 7 takes effect
    // here and one with 6 does not.
    sub.serial = 7;
    table.emplace("/hook", std::move(sub));
    const auto t0 = WebhookClock::now();
    WebhookEvent a = event("a"), b = event("b"), c = event("c");
    EXPECT_EQ(webhook_admit(table, "/hook", a, t0), WebhookAdmission::ToKeep);
    EXPECT_EQ(webhook_admit(table, "/hook", b, t0), WebhookAdmission::ToKeep);
    // Both places are held and nothing is queued yet: even drop_oldest has nothing to drop.
    EXPECT_EQ(webhook_admit(table, "/hook", c, t0), WebhookAdmission::Refused);
    // Event a was kept and enters the queue, while b was not and frees its place. One of the two
    // places is now taken.
    webhook_settle(table, "/hook", 7, std::move(a), true);
    webhook_settle(table, "/hook", 7, std::move(b), false);
    EXPECT_EQ(queued_ids(table), std::vector<std::string>{"a"});
    WebhookEvent b_again = event("b");
    EXPECT_EQ(webhook_admit(table, "/hook", b_again, t0 + 1s), WebhookAdmission::ToKeep) << "b was never answered";
    webhook_settle(table, "/hook", 7, std::move(b_again), true);
    WebhookEvent d = event("d");
    // The queue now holds a and b with no place merely reserved, so drop_oldest has an event it
    // can evict, which it lacked when c arrived.
    const WebhookAdmission full = webhook_admit(table, "/hook", d, t0 + 2s);
    if (std::string(overflow) == "drop_oldest") {
      EXPECT_EQ(full, WebhookAdmission::ToKeep);
      webhook_settle(table, "/hook", 7, std::move(d), true);
      EXPECT_EQ(queued_ids(table), (std::vector<std::string>{"b", "d"}));
      // The count runs across both kinds of drop: refusing c makes it 1 and evicting a makes it 2.
      EXPECT_EQ(drops, (std::vector<Drop>{{"c", false, 1}, {"a", true, 2}}));
    } else {
      EXPECT_EQ(full, WebhookAdmission::Refused);
      EXPECT_EQ(queued_ids(table), (std::vector<std::string>{"a", "b"}));
      const std::vector<Drop> refused = {{"c", false, 1}, {"d", false, 2}};
      // Both policies refuse c and d, but only drop_newest reports them to the callback.
      EXPECT_EQ(drops, std::string(overflow) == "error" ? std::vector<Drop>{} : refused);
    }
    // A settle for a subscription that was replaced meanwhile queues nothing.
    WebhookEvent late = event("late");
    webhook_settle(table, "/hook", 6, std::move(late), true);
    EXPECT_EQ(table.at("/hook").queue.size(), 2u);
    table.at("/hook").closing = true;
    // Emptying the queue rules out a full buffer as the cause of the refusal, which leaves the
    // closing flag.
    table.at("/hook").queue.clear();
    WebhookEvent e = event("e");
    EXPECT_EQ(webhook_admit(table, "/hook", e, t0 + 3s), WebhookAdmission::Refused) << "a closing consumer takes nothing";
  }
}

// Headers are tried in a fixed order and one that is present wins even with an empty value; the
// digest is the last resort. The stripe header is split at commas and a piece must start with
// "t=", so "x=ab,t=5" gives "t=5", while a space after the comma spoils the match.
TEST(WebhookDeliveryId, Precedence) {
  using Headers = std::map<std::string, std::string>;
  const std::string empty_body_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  struct Case {
    const char* name;
    Headers headers;
    std::string want;
  } cases[] = {
      {"x-webhook-delivery first", {{"x-webhook-delivery", "w"}, {"x-delivery-id", "d"}, {"x-github-delivery", "g"}}, "w"},
      {"x-delivery-id before github", {{"x-delivery-id", "d"}, {"x-github-delivery", "g"}}, "d"},
      {"shopify", {{"x-shopify-webhook-id", "s"}, {"x-stripe-signature", "t=1"}}, "s"},
      {"an empty delivery header is the id", {{"x-webhook-delivery", ""}}, ""},
      {"stripe timestamp piece", {{"x-stripe-signature", "x=ab,t=5"}}, "t=5"},
      {"stripe piece after a space does not count", {{"x-stripe-signature", "x=ab, t=5"}}, empty_body_digest},
      {"no header: the body's digest", {}, empty_body_digest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(webhook_delivery_id(c.headers, ""), c.want);
  }
}

// Computes the expected signature without the code under test. HMAC stores the digest's size in
// len, 32 bytes for SHA-256 and 20 for SHA-1, and only that part of the buffer becomes text.
std::string hmac_hex(const EVP_MD* md, const std::string& key, const std::string& body) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()), body.size(),
       out, &len);
  return bytes_to_hex_text(std::span<const std::uint8_t>(out, len));
}

TEST(WebhookSignature, Verification) {
  const std::string body = R"({"a":1})";
  const std::string key = "s3cret";
  const std::string sha256 = hmac_hex(EVP_sha256(), key, body);
  const std::string sha1 = hmac_hex(EVP_sha1(), key, body);
  std::string upper = sha256;
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The wrong digest has the right length, 40 SHA-1 digits plus 24 of them again making 64, so
  // only its value can fail it. The odd-digits header has 63.
  struct Case {
    const char* name;
    std::string header;
    std::string algo;
    bool valid;
  } cases[] = {
      {"sha256 with prefix", "sha256=" + sha256, "sha256", true},
      {"sha1 with prefix", "sha1=" + sha1, "sha1", true},
      {"bare hex", sha256, "sha256", true},
      {"upper-case hex", "sha256=" + upper, "sha256", true},
      {"missing header", "", "sha256", false},
      {"wrong digest", "sha256=" + sha1 + sha1.substr(0, 24), "sha256", false},
      {"sha1 with a 32-byte signature", "sha1=" + sha256, "sha1", false},
      {"odd digits", "sha256=" + sha256.substr(1), "sha256", false},
      {"stripe form", "t=1,v1=" + sha256, "sha256", false},
      {"algorithm in capitals", "sha256=" + sha256, "SHA256", false},
      {"algorithm with a hyphen", "sha256=" + sha256, "sha-256", false},
      {"unknown algorithm", "sha256=" + sha256, "md5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_webhook_signature(body, key, c.header, c.algo), c.valid);
  }
  EXPECT_TRUE(verify_webhook_signature(body, "", "", "anything"));
}

}  // namespace webhook_queue_test
}  // namespace kx
