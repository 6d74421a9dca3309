// Webhook requests per second: KX_BENCH_WEBHOOKS (default 10,000) signed POSTs, each with a
// delivery id of its own (so the duplicate window holds them all) and an HMAC-SHA256
// signature, sent by four keep-alive libcurl clients to a webhook server, against the same
// requests to a minimal cpp-httplib server that only answers 200, in the same run. Then a
// burst of 5,000 requests at a path whose queue holds 1,000 ("error" policy): the queue
// never holds more, and the rest are answered 503. Counters: requests/s, the rate relative
// to the plain server, and the burst's queued and refused counts.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <httplib.h>
#include <openssl/hmac.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "connect/webhook/webhook_registry.hpp"
#include "engine/text/hex_text.hpp"
#include "quiet_stderr.hpp"

namespace kx {
namespace {

constexpr int kClients = 4;

// Without the variable the count is 10000. Text that doesn't start with a number gives 0, since
// strtoull then converts nothing.
std::size_t request_count() {
  const char* v = std::getenv("KX_BENCH_WEBHOOKS");
  return v ? std::strtoull(v, nullptr, 10) : 10000;
}

// One prepared POST. The header lines are complete text, so formatting and hashing stay out of the
// timed sending.
struct Request {
  std::string body;
  std::vector<std::string> headers;
};

// Body and delivery id follow from the index: i = 1000 gives order 1000, amount 3.50 (1000 % 997 =
// 3) and id d-1000. The doubled braces in the format string come out as single ones.
std::vector<Request> signed_requests(std::size_t n, const std::string& secret) {
  std::vector<Request> out;
  for (std::size_t i = 0; i < n; ++i) {
    Request r;
    r.body = fmt::format(R"({{"order":{},"status":"paid","amount":{}.50}})", i, i % 997);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The signature covers the exact bytes of the body, so the body must be sent unchanged.
    // SHA-256 sets len to 32, and only that part of mac is turned into hex.
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(r.body.data()), r.body.size(), mac, &len);
    r.headers = {"Content-Type: application/json", fmt::format("X-Delivery-Id: d-{}", i),
                 "X-Hub-Signature-256: sha256=" + bytes_to_hex_text(std::span<const std::uint8_t>(mac, len))};
    out.push_back(std::move(r));
  }
  return out;
}

// Discards the response body. Returning the full size tells libcurl the data was consumed; a
// smaller count would fail the transfer.
std::size_t ignore(char*, std::size_t s, std::size_t n, void*) { return s * n; }

// Sends every request over kClients keep-alive clients; gives the seconds taken and
// counts the answers by status.
double send_all(const std::string& url, const std::vector<Request>& requests, std::atomic<std::size_t>& ok,
                std::atomic<std::size_t>& refused) {
  // Shared by the clients: next++ hands each index to exactly one thread, and a thread ends when
  // it draws an index past the last request.
  std::atomic<std::size_t> next{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      // Each thread has its own handle, because an easy handle must not be used by two threads at
      // once. Reusing it across requests is what keeps the connection alive.
      CURL* h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ignore);
      for (std::size_t i; (i = next++) < requests.size();) {
        curl_slist* list = nullptr;
        for (const std::string& line : requests[i].headers) list = curl_slist_append(list, line.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
        // Makes the request a POST. libcurl keeps only the pointer, so the body must outlive the
        // transfer; requests isn't changed while the clients run.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, requests[i].body.c_str());
        // Stays 0 when the transfer fails, so a request without an answer is counted in refused
        // along with every status other than 200.
        long status = 0;
        if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        (status == 200 ? ok : refused)++;
        // The handle refers to this list without copying it, so it can be freed only after the
        // transfer has ended.
        curl_slist_free_all(list);
      }
      curl_easy_cleanup(h);
    });
  }
  for (auto& t : clients) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Written by the plain server's benchmark and read by the signed one. It stays 0 when the plain
// one hasn't run, and rate_vs_plain is then left out.
double g_plain_seconds = 0;

void BM_PlainHttplib200(benchmark::State& state) {
  const auto requests = signed_requests(request_count(), "bench-secret");
  httplib::Server server;
  server.Post(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  // Binding happens before the thread starts, so the port the system picked is known here, and the
  // loop below waits until the server runs.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (auto _ : state) {
    std::atomic<std::size_t> ok{0}, refused{0};
    g_plain_seconds = send_all(fmt::format("http://127.0.0.1:{}/hook", port), requests, ok, refused);
    state.SetIterationTime(g_plain_seconds);
    state.counters["requests_per_s"] = static_cast<double>(requests.size()) / g_plain_seconds;
  }
  // Makes listen_after_bind return; without it the join would wait forever.
  server.stop();
  serving.join();
}

void BM_WebhookServerSignedDeduplicated(benchmark::State& state) {
  QuietStderr quiet;
  const auto requests = signed_requests(request_count(), "bench-secret");
  auto port = webhook_registry_start({"bench", 0, {}});
  // The secret must equal the one given to signed_requests. Nothing pops events in this benchmark,
  // so the buffer is sized to hold every request.
  if (!port || !webhook_registry_subscribe({"bench", "n1", "/hook", "bench-secret", "X-Hub-Signature-256", "sha256",
                                            3600, requests.size(), "error"})) {
    state.SkipWithError("cannot start the webhook server");
    return;
  }
  for (auto _ : state) {
    std::atomic<std::size_t> ok{0}, refused{0};
    const double seconds = send_all(fmt::format("http://127.0.0.1:{}/hook", *port), requests, ok, refused);
    state.SetIterationTime(seconds);
    state.counters["requests_per_s"] = static_cast<double>(requests.size()) / seconds;
    // Compares times for the same number of requests: 2 s plain against 4 s here gives 0.5.
    if (g_plain_seconds > 0) state.counters["rate_vs_plain"] = g_plain_seconds / seconds;
    state.counters["accepted"] = static_cast<double>(ok.load());
  }
  webhook_registry_stop("bench");
}

void BM_BurstStaysWithinMaxBuffer(benchmark::State& state) {
  QuietStderr quiet;
  const auto requests = signed_requests(5000, "");
  auto port = webhook_registry_start({"burst", 0, {}});
  // Nothing is popped while the 5000 requests arrive, so a queue of 1000 should take 1000 and
  // refuse 4000.
  if (!port || !webhook_registry_subscribe({"burst", "n1", "/hook", "", "", "sha256", 3600, 1000, "error"})) {
    state.SkipWithError("cannot start the webhook server");
    return;
  }
  for (auto _ : state) {
    std::atomic<std::size_t> ok{0}, refused{0};
    state.SetIterationTime(send_all(fmt::format("http://127.0.0.1:{}/hook", *port), requests, ok, refused));
    // Draining starts after send_all has joined its clients, so the count is what the queue held
    // at the end of the burst.
    std::size_t queued = 0;
    while (webhook_registry_pop("burst", "n1").event) ++queued;
    state.counters["accepted_200"] = static_cast<double>(ok.load());
    state.counters["refused_503"] = static_cast<double>(refused.load());
    state.counters["queued"] = static_cast<double>(queued);
    if (queued > 1000) state.SkipWithError("the queue outgrew maxBuffer");
  }
  webhook_registry_stop("burst");
}

}  // namespace
}  // namespace kx

// Registered first so that g_plain_seconds is set before the signed benchmark reads it. Manual
// time reports only the span given to SetIterationTime, leaving out signing and server start.
BENCHMARK(kx::BM_PlainHttplib200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// One iteration only: a second would send the same delivery ids again, within the 3600 s duplicate
// window.
BENCHMARK(kx::BM_WebhookServerSignedDeduplicated)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(kx::BM_BurstStaysWithinMaxBuffer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
