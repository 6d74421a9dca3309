// The HTTP source paging through a loopback API: 100 and 1,000 pages of 100 JSON items
// each, over one kept-alive connection, turned into rows and drained by a thread,
// against curl fetching the same URLs over one connection (its output thrown away) in
// the same run. Both talk to one cpp-httplib server in this process that answers every
// page with the same prepared body. The two take turns, five rounds each, and the
// fastest round of each counts, so that a busy machine slows both alike. Counters:
// rows/s, the time relative to curl's, and the growth of the resident memory during a
// run (sampled every millisecond, the largest of the rounds): it stays flat while the
// pages grow 10x.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "nodes/web/source_http.hpp"
#include "quiet_stderr.hpp"

namespace kx {
namespace {

constexpr int kItemsPerPage = 100;

// The API: /items?page=N&limit=100 gives 100 items, whatever N.
struct Api {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string page;

  Api() {
    page = "[";
    for (int i = 0; i < kItemsPerPage; ++i) {
      page += fmt::format(R"({}{{"id":{},"name":"item {}","price":{}.25,"active":{},"tags":["a","b"]}})",
                          i ? "," : "", i, i, i * 3, i % 2 == 0 ? "true" : "false");
    }
    page += "]";
    server.set_keep_alive_max_count(1'000'000);
    server.set_tcp_nodelay(true);  // else each answer waits out the client's delayed ACK
    server.Get("/items", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Api() {
    server.stop();
    thread.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/items", port); }
};

Api& api() {
  static Api instance;
  return instance;
}

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// The highest resident size seen while it lives, sampled every millisecond.
struct PeakSampler {
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> peak{0};
  std::thread thread{[this] {
    while (!done) {
      const std::uint64_t now = resident_bytes();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }};
  std::uint64_t stop() {
    done = true;
    thread.join();
    return peak;
  }
};

constexpr int kRounds = 5;

// Seconds curl takes for `pages` pages, or a negative number when it failed.
double curl_seconds(std::uint64_t pages) {
  const std::string command =
      fmt::format("curl -s -f '{}?page=[1-{}]&limit={}' > /dev/null", api().url(), pages, kItemsPerPage);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  return rc != 0 ? -1 : std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct SourceRun {
  double seconds = 0;
  std::uint64_t rows = 0;
  std::uint64_t rss_growth = 0;
  std::string error;
};

// One source_http node run paging through `pages` pages, its rows drained by a thread.
SourceRun source_http_run(std::uint64_t pages) {
  NodeContext ctx;
  ctx.node = {"bench-run", "lane", "src", "HTTP"};
  ctx.spec = Json{{"props",
                   {{"url", api().url()},
                    {"pagination", "page"},
                    {"pageSize", std::to_string(kItemsPerPage)},
                    {"maxPages", std::to_string(pages)}}}};
  QuietStderr quiet;
  auto [tx, rx] = row_channel();
  SourceRun run;
  const std::uint64_t before = resident_bytes();
  PeakSampler sampler;
  const auto t0 = std::chrono::steady_clock::now();
  std::thread drainer([&run, in = std::move(rx)]() mutable {
    std::vector<Row> batch;
    while (in.recv_many(batch, 1000) > 0) {
      run.rows += batch.size();
      batch.clear();
    }
  });
  auto outcome = run_source_http(ctx, std::nullopt, std::move(tx));
  drainer.join();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::uint64_t peak = sampler.stop();
  run.rss_growth = peak > before ? peak - before : 0;
  if (!outcome) run.error = outcome.error();
  else if (run.rows != pages * kItemsPerPage) run.error = "rows missing";
  return run;
}

void BM_SourceHttpVsCurl(benchmark::State& state) {
  const auto pages = static_cast<std::uint64_t>(state.range(0));
  source_http_run(10);  // warms the allocator and the server's threads
  for (auto _ : state) {
    double curl_best = 0;
    double ours_best = 0;
    std::uint64_t rss_growth = 0;
    for (int round = 0; round < kRounds; ++round) {
      const double curl = curl_seconds(pages);
      if (curl < 0) return state.SkipWithError("curl failed (is it installed?)");
      const SourceRun ours = source_http_run(pages);
      if (!ours.error.empty()) return state.SkipWithError(ours.error.c_str());
      curl_best = round == 0 ? curl : std::min(curl_best, curl);
      ours_best = round == 0 ? ours.seconds : std::min(ours_best, ours.seconds);
      rss_growth = std::max(rss_growth, ours.rss_growth);
    }
    state.SetIterationTime(ours_best);
    state.counters["curl_ms"] = curl_best * 1000;
    state.counters["rows_per_s"] = static_cast<double>(pages * kItemsPerPage) / ours_best;
    state.counters["x_curl_time"] = ours_best / curl_best;
    state.counters["rss_growth_MiB"] = static_cast<double>(rss_growth) / (1 << 20);
  }
}

BENCHMARK(BM_SourceHttpVsCurl)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx
