// The webhook registries and their listeners, reached over HTTP with libcurl and
// over raw sockets: methods, the body cap, the header limits, the allow-list (a
// refused client is closed with nothing written), delivery order, ports in use, a
// stop while a kept-alive connection stays open, and a responder whose headers
// change while it runs.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "connect/http/tcp_listen.hpp"
#include "connect/webhook/webhook_listener.hpp"
#include "connect/webhook/webhook_registry.hpp"
#include "support/raw_peer.hpp"

namespace kx {
namespace webhook_http_test {

using test::RawPeer;
using namespace std::chrono_literals;

// One HTTP answer as `call` collects it. A status of 0 means that no answer came, for instance
// because the connection was refused or closed, and tests compare against it.
struct Answer {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// libcurl hands over the body in pieces that are not NUL-terminated, so each is appended by
// length. Returning anything but the number of bytes received would make libcurl abort the
// transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Called by libcurl for each header line, including the status line and the closing blank line,
// which have no colon and are passed over. Names are lowered so that tests can look them up in one
// form; a repeated header keeps its last value.
std::size_t collect_header(char* data, std::size_t size, std::size_t n, void* out) {
  std::string line(data, size * n);
  const std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // The step through unsigned char is needed because tolower is undefined for negative values,
    // which a plain char may hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * n;
}

// `from`: the local address the client binds (the system's choice when empty).
Answer call(const std::string& method, const std::string& url, const std::string& body = {},
            std::vector<std::string> headers = {}, const std::string& from = {}) {
  Answer a;
  CURL* h = curl_easy_init();
  curl_slist* list = nullptr;
  // curl_slist_append copies the line and returns the head of the list, which has to be stored
  // again each time. The list itself is not copied by CURLOPT_HTTPHEADER, so it is freed only
  // after the transfer.
  for (const std::string& line : headers) list = curl_slist_append(list, line.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  // A custom method changes only the word that is sent. Without NOBODY, libcurl would wait for the
  // body that a HEAD answer may announce but never carries.
  if (method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (!body.empty()) {
    // libcurl keeps this pointer without copying, which works because `body` outlives the
    // transfer. The size is set separately, so the data need not end at a NUL.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a.headers);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  if (!from.empty()) curl_easy_setopt(h, CURLOPT_INTERFACE, from.c_str());
  // The status is read only after a completed transfer, so a failed one, or one that runs past the
  // 10 s limit, leaves the 0 that stands for no answer.
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return a;
}

// Stops the servers and responders a test started, also when it fails.
struct Cleanup {
  std::vector<std::string> servers;
  std::vector<std::string> responders;
  // Tests list their ids before starting anything, including ids whose start is expected to fail
  // and a responder already stopped in the test. Both stop calls therefore have to accept an id
  // that is not registered.
  ~Cleanup() {
    for (const auto& id : servers) webhook_registry_stop(id);
    for (const auto& id : responders) webhook_responder_stop(id);
  }
};

TEST(WebhookHttp, EveryMethodIsQueuedInOrderAndBigBodiesAreRefused) {
  Cleanup cleanup{{"wh-methods"}, {}};
  // Port 0 lets the system pick a free port, and the start returns the one it got, so tests do not
  // clash over fixed numbers.
  auto port = webhook_registry_start({"wh-methods", 0, {}});
  ASSERT_TRUE(port.has_value()) << port.error();
  ASSERT_TRUE(webhook_registry_subscribe({"wh-methods", "n1", "/in", "", "x-sig", "sha256", 0, 100, "error"}));
  const std::string url = fmt::format("http://127.0.0.1:{}/in", *port);
  const std::vector<std::string> methods{"POST", "PUT", "PATCH", "DELETE", "GET", "OPTIONS"};
  for (const std::string& m : methods) {
    // cpp-httplib reads no body of a GET or OPTIONS request
    const bool with_body = m != "GET" && m != "OPTIONS";
    // The doubled braces are fmt's escapes, so the body is {"m":"POST"} for the first method. The
    // query is sent to show that it takes no part in finding the path: the events below still have
    // "/in".
    Answer a = call(m, url + "?q=1", with_body ? fmt::format(R"({{"m":"{}"}})", m) : "");
    EXPECT_EQ(a.status, 200) << m;
    EXPECT_EQ(a.headers["x-webhook-received"], "true") << m;
  }
  // 10 << 20 is 10,485,760 bytes, the cap of 10 MiB; one byte more is refused. The counts in the
  // loop below also show that this request was not queued.
  EXPECT_EQ(call("POST", url, std::string((10u << 20) + 1, 'x')).status, 413);
  for (std::size_t i = 0; i < methods.size(); ++i) {
    WebhookPopResult popped = webhook_registry_pop("wh-methods", "n1");
    ASSERT_TRUE(popped.event.has_value()) << i;
    const bool with_body = methods[i] != "GET" && methods[i] != "OPTIONS";
    EXPECT_EQ(popped.event->payload, with_body ? Json({{"m", methods[i]}}) : Json(""));
    EXPECT_EQ(popped.event->path, "/in");
    // `queued` is what remains after the pop: with six methods the first pop reports 6 - 0 - 1 = 5
    // and the last 0. A queued 413 request would make each of them one higher.
    EXPECT_EQ(popped.queued, methods.size() - i - 1);
  }
  EXPECT_FALSE(webhook_registry_pop("wh-methods", "n1").event.has_value());
  webhook_registry_unsubscribe("wh-methods", "n1");
  Answer late = call("POST", url, "late");
  EXPECT_EQ(late.status, 503) << "the path's consumer is gone for now: the sender is to come again, not give up";
  EXPECT_EQ(late.headers["retry-after"], "5");
  // Popping for a consumer that has unsubscribed gives an empty result, not an error, and the late
  // request was not kept anywhere for it.
  EXPECT_FALSE(webhook_registry_pop("wh-methods", "n1").event.has_value());
}

// The delivery id from the headers as the client sent them: a header with an empty
// value is there, and gives the empty id.
TEST(WebhookHttp, DeliveryIdOfTheHeadersSent) {
  Cleanup cleanup{{"wh-ids"}, {}};
  auto port = webhook_registry_start({"wh-ids", 0, {}});
  ASSERT_TRUE(port.has_value()) << port.error();
  // The 0 before the queue size switches off the dropping of repeated ids here. The first three
  // cases all give the empty id, and each of their events has to arrive.
  ASSERT_TRUE(webhook_registry_subscribe({"wh-ids", "n1", "/in", "", "x-sig", "sha256", 0, 100, "error"}));
  struct Case {
    const char* name;
    std::vector<std::string> headers;  // for libcurl: "Name;" sends the header with an empty value
    std::string id;
  } cases[] = {
      {"empty x-webhook-delivery", {"X-Webhook-Delivery;"}, ""},
      {"empty x-webhook-delivery before another id", {"X-Webhook-Delivery;", "X-Delivery-Id: d2"}, ""},
      {"empty value among others", {"X-A: 1", "X-Webhook-Delivery;", "X-B: 2"}, ""},
      {"another id alone", {"X-Delivery-Id: d2"}, "d2"},
      {"no id: the body's digest", {}, "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(call("POST", fmt::format("http://127.0.0.1:{}/in", *port), "x", c.headers).status, 200);
    WebhookPopResult popped = webhook_registry_pop("wh-ids", "n1");
    ASSERT_TRUE(popped.event.has_value());
    EXPECT_EQ(popped.event->event_id, c.id);
    // The header has to be present in the event with its empty value, not merely lead to an empty
    // id.
    if (c.id.empty()) {
      EXPECT_EQ(popped.event->headers.count("x-webhook-delivery"), 1u);
    }
  }
}

TEST(WebhookHttp, AllowListIsCheckedAsTheConnectionIsAccepted) {
  struct Case {
    const char* id;
    const char* client;
    std::vector<std::string> allow;
    bool allowed;
  } cases[] = {
      {"wh-deny", "127.0.0.1", {"10.9.9.9", "127.0.0.1 "}, false},
      {"wh-allow", "127.0.0.1", {"10.9.9.9", "127.0.0.1"}, true},
      {"wh-other-loopback", "127.0.0.2", {"127.0.0.1"}, false},
      {"wh-exact", "127.0.0.2", {"10.9.9.9", "127.0.0.2"}, true},
      {"wh-empty-entry", "127.0.0.2", {"10.9.9.9", ""}, true},
      {"wh-any", "127.0.0.2", {"0.0.0.0"}, true},
      {"wh-empty-list", "127.0.0.2", {}, true},
      {"wh-no-ranges", "127.0.0.2", {"127.0.0.0/8", "127.0.0.*", "localhost"}, false},
  };
  std::vector<std::string> ids;
  // All ids are collected before the first start, so the servers started so far are stopped even
  // when an ASSERT leaves the loop early.
  for (const Case& c : cases) ids.push_back(c.id);
  Cleanup cleanup{ids, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto port = webhook_registry_start({c.id, 0, c.allow});
    ASSERT_TRUE(port.has_value()) << port.error();
    ASSERT_TRUE(webhook_registry_subscribe({c.id, "n1", "/in", "", "x-sig", "sha256", 0, 10, "error"}));
    const std::string refused_line = fmt::format("Webhook: IP {} not allowed\n", c.client);
    if (!c.allowed) {
      // A client that sends nothing sees the connection end with no byte written.
      testing::internal::CaptureStderr();
      RawPeer peer(*port, c.client);
      ASSERT_GE(peer.fd, 0);
      EXPECT_EQ(peer.read_all(), "");
      EXPECT_TRUE(peer.ended_cleanly);
      // The capture begins after the start, so the line announcing the listener is not in it. It
      // ends as soon as the client has seen the close, so the refusal has to be logged before the
      // connection is closed.
      EXPECT_EQ(testing::internal::GetCapturedStderr(), refused_line);
    }
    testing::internal::CaptureStderr();
    Answer a = call("POST", fmt::format("http://127.0.0.1:{}/in", *port), "{}", {}, c.client);
    // Captured anew for the second connection: a refused client causes one line per connection,
    // and an admitted one causes none.
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.status, c.allowed ? 200 : 0) << "a refused client gets no HTTP reply";
    EXPECT_EQ(logged, c.allowed ? "" : refused_line);
    EXPECT_EQ(webhook_registry_pop(c.id, "n1").event.has_value(), c.allowed);
  }
}

// A listener of its own with small limits and a queue the test reads.
struct SmallServer {
  // Shared with the listener, so the test can look into the queue that the listener's handler
  // fills. `listener` is declared after it and is therefore destroyed first.
  std::shared_ptr<WebhookServerState> state = std::make_shared<WebhookServerState>();
  std::unique_ptr<WebhookListener> listener;

  explicit SmallServer(WebhookListenLimits limits, std::uint16_t port = 0) {
    state->subscriptions.emplace("/in", webhook_subscription_new("n1", "", "", "sha256", 0, 100, "error"));
    // Swallows the line written when listening starts, so it does not mix with the test output. A
    // failed start leaves `listener` null, which each test has to check before using it.
    testing::internal::CaptureStderr();
    auto started = webhook_server_listen("0.0.0.0", port, {}, state, limits);
    testing::internal::GetCapturedStderr();
    if (started) listener = std::move(*started);
  }
  std::size_t queued() {
    // Requests are handled on other threads while the test reads, so the queue is looked at under
    // the state's own mutex. Nothing pops from it here, so its size is the number of deliveries
    // accepted so far.
    std::lock_guard lock(state->mutex);
    return state->subscriptions.at("/in").queue.size();
  }
};

// Writes a complete request by hand, with Content-Length taken from the body. Each extra header
// has to bring its own CR LF, because the empty line that ends the head follows directly.
std::string post(std::string_view body, std::string_view extra_headers = "") {
  return fmt::format("POST /in HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n{}\r\n{}", body.size(), extra_headers,
                     body);
}

TEST(WebhookHttp, BodiesOverTheCapAreRefusedUnread) {
  WebhookListenLimits limits;
  // A small cap lets the cases sit right at the edge: 1024 bytes pass and 1025 do not, whether the
  // length is announced or found by counting.
  limits.body_limit = 1024;
  SmallServer server(limits);
  ASSERT_TRUE(server.listener);
  const std::uint16_t port = server.listener->port();
  const std::string at_cap(1024, 'a');
  struct Case {
    const char* name;
    std::string sent;  // the body, if any, goes after the head
    const char* answer_starts;
    // Refusals close the connection, since unread body bytes would otherwise be taken for the next
    // request. In the chunked case no length is announced: hex 400 is 1024 bytes, exactly the cap,
    // and the next chunk of 1 byte goes over it.
    bool closes;
  } cases[] = {
      {"at the cap", post(at_cap), "HTTP/1.1 200 OK\r\n", false},
      {"head announcing one byte more, no body sent", "POST /in HTTP/1.1\r\nHost: x\r\nContent-Length: 1025\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\n", true},
      {"waiting for 100 Continue", "POST /in HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\n", true},
      {"a length that is no number", "POST /in HTTP/1.1\r\nHost: x\r\nContent-Length: 1e9\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\n", true},
      {"chunked past the cap",
       "POST /in HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + at_cap + "\r\n1\r\nb\r\n0\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(port);
    ASSERT_TRUE(peer.send(c.sent));
    // read_all waits for the server to close, which itself shows that it did. The accepted request
    // keeps its connection, so only one answer is read there.
    const std::string answer = c.closes ? peer.read_all() : peer.read_answer();
    EXPECT_EQ(answer.substr(0, std::strlen(c.answer_starts)), c.answer_starts) << answer;
    // An interim 100 Continue would invite the client to send a body that is going to be refused,
    // so the 413 has to come in its place.
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos);
    if (c.closes) {
      EXPECT_TRUE(peer.ended_cleanly);
    }
  }
  // The request at the cap is the one that was queued; a refused body must not reach the queue
  // even in part.
  EXPECT_EQ(server.queued(), 1u);
}

TEST(WebhookHttp, HeaderBlocksAreBoundedInTimeAndSize) {
  WebhookListenLimits limits;
  // Short enough that waiting for it costs little. It covers both a head that is never finished
  // and the idle time before the next request on a kept-alive connection.
  limits.header_deadline = 300ms;
  limits.header.header_cap = 2048;
  SmallServer server(limits);
  ASSERT_TRUE(server.listener);
  const std::uint16_t port = server.listener->port();
  {
    SCOPED_TRACE("a head that never ends is closed without an answer");
    RawPeer peer(port);
    // The blank line that ends the head is left out, so the server keeps waiting for more until
    // the deadline passes.
    ASSERT_TRUE(peer.send("POST /in HTTP/1.1\r\nHost: x\r\n"));
    EXPECT_EQ(peer.read_all(), "");
    EXPECT_TRUE(peer.ended_cleanly);
  }
  {
    SCOPED_TRACE("a kept-alive connection left idle is closed after its answer");
    RawPeer peer(port);
    ASSERT_TRUE(peer.send(post("{}")));
    // Returns only once the server closes the connection, so it takes in the answer and then the
    // idle wait of about 300 ms. The missing "Connection: close" shows that the deadline ended it
    // and not the answer.
    const std::string answer = peer.read_all();
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << "kept alive until the deadline";
    EXPECT_TRUE(peer.ended_cleanly);
  }
  {
    SCOPED_TRACE("a head over the cap");
    RawPeer peer(port);
    // The padding of 4096 bytes alone is twice the header cap of 2048, so the request is answered
    // 431 although its body is tiny.
    ASSERT_TRUE(peer.send(post("{}", "X-Pad: " + std::string(4096, 'p') + "\r\n")));
    EXPECT_EQ(peer.read_all().substr(0, 12), "HTTP/1.1 431");
  }
  EXPECT_EQ(server.queued(), 1u);
}

TEST(WebhookHttp, StopFreesThePortAndOpenConnectionsAreStillServed) {
  SmallServer server({});
  ASSERT_TRUE(server.listener);
  const std::uint16_t port = server.listener->port();
  RawPeer peer(port);
  ASSERT_TRUE(peer.send(post(R"({"n":1})")));
  // Reading the first answer before the stop makes sure that the connection has been accepted and
  // served; one still waiting to be accepted would test something else.
  EXPECT_EQ(peer.read_answer().substr(0, 15), "HTTP/1.1 200 OK");

  testing::internal::CaptureStderr();
  server.listener->stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Webhook server: shutdown\n");
  // Binding the same address and port again shows that stop() had released it by the time it
  // returned. The new socket is closed right away, or the connection attempt below would reach it.
  auto again = listen_tcp("0.0.0.0", port);
  ASSERT_TRUE(again.has_value()) << "the port is free at once: " << again.error().reason;
  ::close(again->fd);
  EXPECT_LT(RawPeer(port).fd, 0) << "nothing listens any more";

  // The connection from before the stop is used once more: stopping ends the listening, not the
  // connections already open, so this delivery is answered and queued as the second one.
  ASSERT_TRUE(peer.send(post(R"({"n":2})")));
  EXPECT_EQ(peer.read_answer().substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(server.queued(), 2u);
}

TEST(WebhookHttp, AHandlersRefusalKeepsTheConnectionOpen) {
  auto responder = std::make_shared<WebhookResponder>();
  responder->path = "/status";
  responder->methods = {"GET"};
  auto listener = webhook_responder_listen("127.0.0.1", 0, responder);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  RawPeer peer((*listener)->port());
  // The 404 comes from the handler after the body was read. Were the two body bytes left unread,
  // they would stand in front of the GET below and spoil it.
  ASSERT_TRUE(peer.send("POST /status HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_EQ(peer.read_answer().substr(0, 12), "HTTP/1.1 404");
  ASSERT_TRUE(peer.send("GET /status HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(peer.read_answer().substr(0, 15), "HTTP/1.1 200 OK");
  // The GET is counted, the refused POST on the same connection is not.
  EXPECT_EQ(responder->request_count.load(), 1u);
}

TEST(WebhookHttp, StartAndSubscribeFailures) {
  Cleanup cleanup{{"wh-first", "wh-second"}, {}};
  testing::internal::CaptureStderr();
  auto first = webhook_registry_start({"wh-first", 0, {}});
  ASSERT_TRUE(first.has_value()) << first.error();
  // Starting a registered id again returns the port it already has; the 1 asked for here is not
  // tried, and nothing is logged for it.
  EXPECT_EQ(webhook_registry_start({"wh-first", 1, {}}), *first) << "a registered server is kept as it is";
  auto second = webhook_registry_start({"wh-second", *first, {}});
  const std::string taken = fmt::format("Webhook: cannot listen on 0.0.0.0:{}: Address already in use", *first);
  // Three starts give two lines: the first start and the failed one. The failure is both logged
  // and returned, with the same text.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            fmt::format("Webhook server listening on 0.0.0.0:{}\n{}\n", *first, taken));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), taken);
  // A failed start must leave nothing registered, so subscribing under that id says it was not
  // started instead of quietly filling a queue no request can reach.
  auto not_started = webhook_registry_subscribe({"wh-second", "n1", "/in", "", "", "sha256", 0, 1, "error"});
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error(), "Webhook server 'wh-second' not started");
  // The algorithm name is compared with its letter case and refused at subscription, so the
  // mistake shows before any delivery has to be verified.
  auto bad_algo = webhook_registry_subscribe({"wh-first", "n1", "/in", "key", "x-sig", "SHA256", 0, 1, "error"});
  ASSERT_FALSE(bad_algo.has_value());
  EXPECT_EQ(bad_algo.error(), "Webhook: unsupported signature algorithm 'SHA256' (use sha1 or sha256)");
}

TEST(WebhookHttp, ResponderAnswersWithTheLatestHeaders) {
  Cleanup cleanup{{}, {"resp-1", "resp-2"}};
  // The method "head" is given in lower case and still has to match the HEAD request below.
  auto port = webhook_responder_start({"resp-1", 0, "/status", {"head", "GET"}, {{"X-Data-Ready", "false"}}, true});
  ASSERT_TRUE(port.has_value()) << port.error();
  const std::string url = fmt::format("http://127.0.0.1:{}/status", *port);
  Answer head = call("HEAD", url);
  EXPECT_EQ(head.status, 204);
  EXPECT_EQ(head.headers["x-data-ready"], "false");
  // Replaces the headers while the responder runs: the next answer already carries them in its
  // header lines and in the body, with no restart and on the same port.
  webhook_responder_set_headers("resp-1", {{"X-Data-Ready", "true"}, {"X-Rows", "42"}});
  Answer get = call("GET", url + "?x=1");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.headers["x-rows"], "42");
  EXPECT_EQ(get.body, R"({"X-Data-Ready":"true","X-Rows":"42"})");
  EXPECT_EQ(call("POST", url, "{}").status, 404);
  // The HEAD and the GET make 2; the POST answered with 404 is left out.
  EXPECT_EQ(webhook_responder_request_count("resp-1"), 2u);

  auto taken = webhook_responder_start({"resp-2", *port, "/status", {"GET"}, {}, false});
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), "Responder: cannot listen: Address already in use");
  // A responder that could not start has no entry, and its count is 0 and not an error. The same
  // holds for resp-1 once it is stopped, whose count of 2 is gone.
  EXPECT_EQ(webhook_responder_request_count("resp-2"), 0u);
  webhook_responder_stop("resp-1");
  EXPECT_EQ(webhook_responder_request_count("resp-1"), 0u);
  EXPECT_EQ(call("GET", url).status, 0) << "the port is closed";
}

}  // namespace webhook_http_test
}  // namespace kx
