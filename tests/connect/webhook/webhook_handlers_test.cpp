// The request handlers of the webhook servers and responders, called without a
// socket: replies, what a queued event holds, and the responder's header rules.
#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include "connect/webhook/webhook_responder.hpp"
#include "connect/webhook/webhook_server_handle.hpp"
#include "engine/text/hex_text.hpp"

namespace kx {
namespace webhook_handlers_test {

// Returns the first header with exactly this name, letter case included. "(none)" marks an absent
// header, so tests can expect absence and a value with the same comparison, and an empty value
// stays distinct from a missing one.
std::string header_of(const WebhookReply& reply, std::string_view name) {
  for (const auto& [n, v] : reply.headers)
    if (n == name) return v;
  return "(none)";
}

// Builds the signature a sender would put in its header: the HMAC-SHA256 of the exact body bytes,
// in hex after "sha256=". The buffer has room for the largest digest, but `len` is set to 32, so
// only those bytes are turned into 64 hex digits.
std::string sign(const std::string& body, const std::string& key) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
       body.size(), out, &len);
  return "sha256=" + bytes_to_hex_text(std::span<const std::uint8_t>(out, len));
}

// The cases share one state and depend on their order: "open path" queues d1, which both the
// duplicate and the full queue rely on.
TEST(WebhookServerHandle, RepliesAndQueuedEvents) {
  WebhookServerState state;
  // Room for one event, with repeated ids recognised for 3600 s. Once d1 fills the queue, d1 again
  // is still answered 200 while d2 gets 503, so the duplicate check has to come before the check
  // for room.
  state.subscriptions.emplace("/open", webhook_subscription_new("n1", "", "x-sig", "sha256", 3600, 1, "error"));
  state.subscriptions.emplace("/signed", webhook_subscription_new("n2", "key", "X-Sig", "sha256", 0, 10, "error"));
  state.subscriptions.emplace("/stopping", webhook_subscription_new("n3", "", "x-sig", "sha256", 0, 10, "error"));
  // A consumer that is stopping and a path in `closed` both answer 503 with Retry-After, whereas a
  // path never known answers 404 and gives no reason to try again.
  state.subscriptions.at("/stopping").closing = true;
  state.closed.insert("/stopped");
  // The blanks around the JSON make the signature fail unless it is checked over the raw bytes,
  // before parsing. The member named signature_valid must stay payload and not be taken for the
  // outcome of that check.
  const std::string body = "  {\"signature_valid\":true}\n";
  struct Case {
    const char* name;
    WebhookRequest request;
    int status;
    std::string body;
  } cases[] = {
      {"no subscription", {"POST", "/nowhere", {}, "x"}, 404, R"({"status":"unknown_path"})"},
      {"consumer stopping", {"POST", "/stopping", {}, "x"}, 503, R"({"status":"unavailable"})"},
      {"consumer stopped, server still listening", {"POST", "/stopped", {}, "x"}, 503, R"({"status":"unavailable"})"},
      {"open path", {"GET", "/open", {{"X-Delivery-Id", "d1"}, {"X-Bad", "caf\xC3\xA9"}}, ""}, 200,
       R"({"status":"received"})"},
      {"duplicate delivery", {"POST", "/open", {{"X-Delivery-Id", "d1"}}, "x"}, 200, R"({"status":"received"})"},
      {"queue full", {"POST", "/open", {{"X-Delivery-Id", "d2"}}, "x"}, 503, R"({"status":"queue_full"})"},
      {"missing signature", {"POST", "/signed", {}, body}, 401, R"({"status":"invalid_signature"})"},
      {"wrong signature", {"POST", "/signed", {{"X-Sig", sign(body, "other")}}, body}, 401,
       R"({"status":"invalid_signature"})"},
      {"good signature", {"POST", "/signed", {{"x-sig", sign(body, "key")}, {"X-GitHub-Event", "push"},
                                             {"X-Webhook-Event", "custom"}}, body},
       200, R"({"status":"received"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebhookReply reply = webhook_server_handle(c.request, "127.0.0.1", state);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(header_of(reply, "Content-Type"), "application/json");
    EXPECT_EQ(header_of(reply, "X-Webhook-Received"), c.status == 200 ? "true" : "(none)");
    EXPECT_EQ(header_of(reply, "Retry-After"), c.status == 503 ? "5" : "(none)");
  }
  const WebhookEvent& open = state.subscriptions.at("/open").queue.front();
  EXPECT_EQ(open.event_id, "d1");
  // An empty body becomes the empty JSON string, not null. With no key set for the path,
  // signature_valid stays without a value, which is different from false.
  EXPECT_EQ(open.payload, Json(""));
  EXPECT_FALSE(open.signature_valid.has_value());
  EXPECT_FALSE(open.headers.contains("x-bad")) << "a value outside printable ASCII is left out";
  const WebhookEvent& signed_event = state.subscriptions.at("/signed").queue.front();
  EXPECT_EQ(signed_event.payload, Json({{"signature_valid", true}}));
  EXPECT_EQ(signed_event.signature_valid, std::optional<bool>(true));
  // The request carried two event headers, and X-Webhook-Event wins over X-GitHub-Event. It had no
  // delivery header, so the id is a made-up one of 64 characters.
  EXPECT_EQ(signed_event.event_type, "custom");
  EXPECT_EQ(signed_event.event_id.size(), 64u);
  EXPECT_EQ(signed_event.source_ip, "127.0.0.1");
}

TEST(WebhookResponderHandle, MethodsPathsAndHeaders) {
  WebhookResponder r;
  r.path = "/status";
  r.methods = {"HEAD", "GET"};
  r.expose_body = true;
  // Filtered as they are set: a value with CR or LF and a name with a space are dropped, while a
  // tab inside a value is allowed. The other headers survive, so one bad entry does not lose the
  // set.
  r.set_headers({{"X-Data-Ready", "true"}, {"X-Evil", "a\r\nSet-Cookie: x=1"}, {"Bad Name", "v"}, {"X-Tab", "a\tb"}});
  struct Case {
    const char* method;
    const char* path;
    int status;
    std::string body;
  } cases[] = {
      {"HEAD", "/status", 204, ""},
      {"get", "/status", 200, R"({"X-Data-Ready":"true","X-Tab":"a\tb"})"},
      {"POST", "/status", 404, ""},
      {"GET", "/status/", 404, ""},
      {"GET", "/other", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    WebhookReply reply = webhook_responder_handle(c.method, c.path, r);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(header_of(reply, "X-Data-Ready"), c.status == 404 ? "(none)" : "true");
    EXPECT_EQ(header_of(reply, "X-Evil"), "(none)") << "a value with CR/LF is never sent";
    EXPECT_EQ(header_of(reply, "Bad Name"), "(none)");
  }
  // The HEAD and the "get" are counted, the three 404 answers are not. The lower-case method
  // matches although `methods` holds "GET".
  EXPECT_EQ(r.request_count.load(), 2u);
}

TEST(RenderResponderHeaders, Templates) {
  const std::map<std::string, std::string> values{{"count", "42"}, {"n", "7"}};
  using H = WebhookHeaders;
  struct Case {
    const char* name;
    // A dollar counts as a placeholder only when a name follows directly. In "$$n" the first
    // dollar stays and $n becomes 7, giving "$7"; "x$", "$-" and "${n}" are left alone. An unknown
    // name becomes empty text, so "$missing rows" gives " rows".
    std::string tmpl;
    H want;
  } cases[] = {
      {"placeholder", R"({"X-Rows":"$count rows"})", H{{"X-Rows", "42 rows"}}},
      {"missing name", R"({"X-Rows":"$missing rows"})", H{{"X-Rows", " rows"}}},
      {"literal dollars", R"({"A":"x$","B":"$$n","C":"$-","D":"${n}"})",
       H{{"A", "x$"}, {"B", "$7"}, {"C", "$-"}, {"D", "${n}"}}},
      {"non-text members", R"({"A":5,"B":true,"C":null})", H{{"A", "5"}, {"B", "true"}, {"C", "null"}}},
      {"names stay as written", R"({"$n":"v"})", H{{"$n", "v"}}},
      {"not JSON", "{oops", H{}},
      {"an array", R"(["a"])", H{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Anything but a JSON object gives no headers at all, and a broken template is neither thrown
    // nor reported through this call's result.
    EXPECT_EQ(render_responder_headers(c.tmpl, values), c.want);
  }
}

}  // namespace webhook_handlers_test
}  // namespace kx
