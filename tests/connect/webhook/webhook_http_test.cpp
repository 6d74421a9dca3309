// The webhook registries with their listeners, reached over HTTP with libcurl:
// methods, the body cap, the allow-list, delivery order, ports in use, and a
// responder whose headers change while it runs.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <map>
#include <string>

#include <fmt/format.h>

#include "connect/webhook/webhook_registry.hpp"

namespace kx {
namespace webhook_http_test {

struct Answer {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t n, void* out) {
  std::string line(data, size * n);
  const std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * n;
}

Answer call(const std::string& method, const std::string& url, const std::string& body = {},
            std::vector<std::string> headers = {}) {
  Answer a;
  CURL* h = curl_easy_init();
  curl_slist* list = nullptr;
  for (const std::string& line : headers) list = curl_slist_append(list, line.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (!body.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a.headers);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return a;
}

// Stops the servers and responders a test started, also when it fails.
struct Cleanup {
  std::vector<std::string> servers;
  std::vector<std::string> responders;
  ~Cleanup() {
    for (const auto& id : servers) webhook_registry_stop(id);
    for (const auto& id : responders) webhook_responder_stop(id);
  }
};

TEST(WebhookHttp, EveryMethodIsQueuedInOrderAndBigBodiesAreRefused) {
  Cleanup cleanup{{"wh-methods"}, {}};
  auto port = webhook_registry_start({"wh-methods", 0, {}});
  ASSERT_TRUE(port.has_value()) << port.error();
  ASSERT_TRUE(webhook_registry_subscribe({"wh-methods", "n1", "/in", "", "x-sig", "sha256", 0, 100, "error"}));
  const std::string url = fmt::format("http://127.0.0.1:{}/in", *port);
  const std::vector<std::string> methods{"POST", "PUT", "PATCH", "DELETE", "GET", "OPTIONS"};
  for (const std::string& m : methods) {
    // cpp-httplib reads no body of a GET or OPTIONS request
    const bool with_body = m != "GET" && m != "OPTIONS";
    Answer a = call(m, url + "?q=1", with_body ? fmt::format(R"({{"m":"{}"}})", m) : "");
    EXPECT_EQ(a.status, 200) << m;
    EXPECT_EQ(a.headers["x-webhook-received"], "true") << m;
  }
  EXPECT_EQ(call("POST", url, std::string((10u << 20) + 1, 'x')).status, 413);
  for (std::size_t i = 0; i < methods.size(); ++i) {
    WebhookPopResult popped = webhook_registry_pop("wh-methods", "n1");
    ASSERT_TRUE(popped.event.has_value()) << i;
    const bool with_body = methods[i] != "GET" && methods[i] != "OPTIONS";
    EXPECT_EQ(popped.event->payload, with_body ? Json({{"m", methods[i]}}) : Json(""));
    EXPECT_EQ(popped.event->path, "/in");
    EXPECT_EQ(popped.queued, methods.size() - i - 1);
  }
  EXPECT_FALSE(webhook_registry_pop("wh-methods", "n1").event.has_value());
  webhook_registry_unsubscribe("wh-methods", "n1");
  EXPECT_EQ(call("POST", url, "late").status, 200);
  EXPECT_FALSE(webhook_registry_pop("wh-methods", "n1").event.has_value());
}

TEST(WebhookHttp, AllowListIsCheckedBeforeTheRequestIsHandled) {
  Cleanup cleanup{{"wh-deny", "wh-allow"}, {}};
  struct Case {
    const char* id;
    std::vector<std::string> allow;
    long status;
  } cases[] = {
      {"wh-deny", {"10.9.9.9", "127.0.0.1 "}, 403},
      {"wh-allow", {"10.9.9.9", "127.0.0.1"}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto port = webhook_registry_start({c.id, 0, c.allow});
    ASSERT_TRUE(port.has_value()) << port.error();
    ASSERT_TRUE(webhook_registry_subscribe({c.id, "n1", "/in", "", "x-sig", "sha256", 0, 10, "error"}));
    EXPECT_EQ(call("POST", fmt::format("http://127.0.0.1:{}/in", *port), "{}").status, c.status);
    EXPECT_EQ(webhook_registry_pop(c.id, "n1").event.has_value(), c.status == 200);
  }
}

TEST(WebhookHttp, StartAndSubscribeFailures) {
  Cleanup cleanup{{"wh-first", "wh-second"}, {}};
  auto first = webhook_registry_start({"wh-first", 0, {}});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(webhook_registry_start({"wh-first", 1, {}}), *first) << "a registered server is kept as it is";
  auto second = webhook_registry_start({"wh-second", *first, {}});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), fmt::format("Webhook: cannot listen on 0.0.0.0:{}: Address already in use", *first));
  auto not_started = webhook_registry_subscribe({"wh-second", "n1", "/in", "", "", "sha256", 0, 1, "error"});
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error(), "Webhook server 'wh-second' not started");
  auto bad_algo = webhook_registry_subscribe({"wh-first", "n1", "/in", "key", "x-sig", "SHA256", 0, 1, "error"});
  ASSERT_FALSE(bad_algo.has_value());
  EXPECT_EQ(bad_algo.error(), "Webhook: unsupported signature algorithm 'SHA256' (use sha1 or sha256)");
}

TEST(WebhookHttp, ResponderAnswersWithTheLatestHeaders) {
  Cleanup cleanup{{}, {"resp-1", "resp-2"}};
  auto port = webhook_responder_start({"resp-1", 0, "/status", {"head", "GET"}, {{"X-Data-Ready", "false"}}, true});
  ASSERT_TRUE(port.has_value()) << port.error();
  const std::string url = fmt::format("http://127.0.0.1:{}/status", *port);
  Answer head = call("HEAD", url);
  EXPECT_EQ(head.status, 204);
  EXPECT_EQ(head.headers["x-data-ready"], "false");
  webhook_responder_set_headers("resp-1", {{"X-Data-Ready", "true"}, {"X-Rows", "42"}});
  Answer get = call("GET", url + "?x=1");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.headers["x-rows"], "42");
  EXPECT_EQ(get.body, R"({"X-Data-Ready":"true","X-Rows":"42"})");
  EXPECT_EQ(call("POST", url, "{}").status, 404);
  EXPECT_EQ(webhook_responder_request_count("resp-1"), 2u);

  auto taken = webhook_responder_start({"resp-2", *port, "/status", {"GET"}, {}, false});
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), "Responder: cannot listen: Address already in use");
  EXPECT_EQ(webhook_responder_request_count("resp-2"), 0u);
  webhook_responder_stop("resp-1");
  EXPECT_EQ(webhook_responder_request_count("resp-1"), 0u);
  EXPECT_EQ(call("GET", url).status, 0) << "the port is closed";
}

}  // namespace webhook_http_test
}  // namespace kx
