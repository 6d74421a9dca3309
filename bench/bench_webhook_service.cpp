// A webhook service end to end: a run of Webhook Receiver (default settings) -> Transform
// -> File Output (CSV, append) and Webhook Receiver -> DB Sink (SQLite), fed for
// KX_BENCH_WEBHOOK_SEC seconds (default 5) by 8 and 64 keep-alive libcurl clients over
// loopback, each request with a delivery id of its own; a 503 is sent again, as a
// sender would. The service (the run, its server and journal) runs on cores 0 and 1,
// the clients on the other cores. Counters: answered (2xx) requests/s, the refused ones,
// and whether every answered id is written exactly once (written_once = 1). Beside them,
// in the same run and on the same cores: the disk's fdatasync rate in the runs folder
// (one small append and flush at a time), and the same HTTP server and queue without the
// journal or a sink (a thread takes the events as they come).
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "connect/webhook/webhook_registry.hpp"
#include "engine/exec/plan_run.hpp"
#include "engine/exec/run_log.hpp"
#include "engine/json/json.hpp"
#include "engine/plan/plan.hpp"
#include "nodes/node_dispatch.hpp"
#include "quiet_stderr.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;

double seconds_to_send() {
  const char* v = std::getenv("KX_BENCH_WEBHOOK_SEC");
  return v ? std::strtod(v, nullptr) : 5.0;
}

void pin(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  (void)sched_setaffinity(0, sizeof(set), &set);
}

std::vector<int> client_cpus() {
  std::vector<int> cpus;
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  for (int c = 2; c < n; ++c) cpus.push_back(c);
  if (cpus.empty()) cpus = {0, 1};
  return cpus;
}

// A folder of its own for the runs folder, the outputs and the journals.
fs::path bench_home() {
  static const fs::path home = [] {
    fs::path dir = fs::temp_directory_path() / fmt::format("kx-bench-webhook-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("KESTREL_RUNS_DIR", (dir / "runs").c_str(), 1);
    return dir;
  }();
  return home;
}

std::uint16_t free_port() {
  static std::atomic<std::uint16_t> next{static_cast<std::uint16_t>(20000 + ::getpid() % 20000)};
  return next++;
}

struct Sent {
  double seconds = 0;
  std::size_t answered = 0;
  std::size_t refused = 0;
  std::size_t failed = 0;  // no answer, or another status
  std::vector<std::string> ids;  // answered 2xx
};

std::size_t ignore(char*, std::size_t s, std::size_t n, void*) { return s * n; }

// `connections` keep-alive clients, each sending its own ids for `seconds`; a 503 is
// sent again after 1 ms.
Sent send_for(std::uint16_t port, const std::string& path, int connections, double seconds) {
  const std::string url = fmt::format("http://127.0.0.1:{}{}", port, path);
  std::atomic<bool> go_on{true};
  std::mutex mutex;
  Sent sent;
  std::vector<std::thread> clients;
  const auto t0 = std::chrono::steady_clock::now();
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back([&, c] {
      pin(client_cpus());
      CURL* h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ignore);
      curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
      std::vector<std::string> mine;
      std::size_t refused = 0, failed = 0;
      for (std::size_t i = 0; go_on.load(std::memory_order_relaxed); ++i) {
        const std::string id = fmt::format("b-{}-{}", c, i);
        const std::string body = fmt::format(R"({{"order_no":"{}","amount":{}.50}})", id, i % 997);
        curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
        list = curl_slist_append(list, ("X-Webhook-Delivery: " + id).c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        for (;;) {
          long status = 0;
          if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
          if (status >= 200 && status < 300) {
            mine.push_back(id);
            break;
          }
          if (status != 503) {
            ++failed;
            break;
          }
          ++refused;
          if (!go_on.load(std::memory_order_relaxed)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        curl_slist_free_all(list);
      }
      curl_easy_cleanup(h);
      std::lock_guard lock(mutex);
      sent.answered += mine.size();
      sent.refused += refused;
      sent.failed += failed;
      sent.ids.insert(sent.ids.end(), mine.begin(), mine.end());
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  go_on = false;
  for (auto& t : clients) t.join();
  sent.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return sent;
}

Json plan_node(const std::string& id, const std::string& type, Json props, Json extra = Json::object()) {
  Json spec = std::move(extra);
  spec["props"] = std::move(props);
  return Json{{"node_id", id}, {"node_type", type}, {"label", id}, {"config", Json::object()}, {"spec", spec}};
}

Json edge(const std::string& from, const std::string& to) {
  return Json{{"edge_id", from + "-" + to}, {"source_node", from}, {"source_handle", "output"},
              {"target_node", to},          {"target_handle", "input"}};
}

// The ids a CSV target holds, one per line (the event id is the first field).
std::vector<std::string> csv_ids(const fs::path& path) {
  std::vector<std::string> ids;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("b-")) continue;
    ids.push_back(line.substr(0, line.find(',')));
  }
  return ids;
}

std::vector<std::string> sqlite_ids(const fs::path& database) {
  std::vector<std::string> ids;
  const std::string command = fmt::format("sqlite3 '{}' 'SELECT order_no FROM orders'", database.string());
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return ids;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) ids.push_back(line);
  }
  ::pclose(p);
  return ids;
}

bool written_once(std::vector<std::string> answered, std::vector<std::string> written) {
  std::sort(answered.begin(), answered.end());
  std::sort(written.begin(), written.end());
  return answered == written;
}

void report(benchmark::State& state, const Sent& sent) {
  state.SetIterationTime(sent.seconds);
  state.counters["answered_per_s"] = static_cast<double>(sent.answered) / sent.seconds;
  state.counters["answered"] = static_cast<double>(sent.answered);
  state.counters["refused_503"] = static_cast<double>(sent.refused);
  state.counters["failed"] = static_cast<double>(sent.failed);
}

// One service run of `sink` behind the receiver (through `middle` when given), fed
// by state.range(0) connections.
void run_service(benchmark::State& state, const std::string& kind) {
  QuietStderr quiet;
  pin({0, 1});
  const fs::path home = bench_home();
  const int connections = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const std::uint16_t port = free_port();
    const fs::path target = home / fmt::format("{}-{}-{}", kind, connections, port);
    Json nodes = Json::array({plan_node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}})});
    Json edges = Json::array();
    if (kind == "csv") {
      nodes.push_back(plan_node("t", "transform", Json::object()));
      nodes.push_back(plan_node("out", "sink_file",
                                {{"path", target.string() + ".csv"}, {"format", "csv"}, {"mode", "append"}}));
      edges = Json::array({edge("in", "t"), edge("t", "out")});
    } else {
      nodes.push_back(plan_node(
          "out", "sink_db",
          {{"table", "orders"},
           {"mode", "insert"},
           {"createIfNotExists", true},
           {"sinkColumns", Json::array({Json{{"dbColumn", "order_no"}, {"dbType", "VARCHAR(40)"}}})}},
          {{"resource", {{"dialect", "sqlite"}, {"database", target.string() + ".db"}}}, {"resourceId", "db"}}));
      edges = Json::array({edge("in", "out")});
    }
    Json plan{{"run_id", "bench"}, {"bridges", Json::array()},
              {"lanes", Json::array({Json{{"lane_id", "main"}, {"label", "Main"}, {"variables", Json::object()},
                                          {"nodes", std::move(nodes)}, {"edges", std::move(edges)}}})}};
    auto parsed = parse_plan(plan.dump());
    if (!parsed) {
      state.SkipWithError(parsed.error().c_str());
      return;
    }
    StopSignal stop;
    std::thread run([&] { run_plan("bench", parsed->lanes, parsed->bridges, stop, engine_lane_services()); });
    // The server listens once a request on the path is no longer refused as unknown.
    for (int i = 0; i < 500; ++i) {
      CURL* h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_URL, fmt::format("http://127.0.0.1:{}/nowhere", port).c_str());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ignore);
      const bool up = curl_easy_perform(h) == CURLE_OK;
      curl_easy_cleanup(h);
      if (up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Sent sent = send_for(port, "/orders", connections, seconds_to_send());
    stop.request(StopStrength::Stop);
    run.join();
    report(state, sent);
    const auto written = kind == "csv" ? csv_ids(target.string() + ".csv") : sqlite_ids(target.string() + ".db");
    state.counters["written"] = static_cast<double>(written.size());
    state.counters["written_once"] = written_once(sent.ids, written) ? 1 : 0;
  }
}

void BM_ServiceToCsvBehindTransform(benchmark::State& state) { run_service(state, "csv"); }
void BM_ServiceToSqlite(benchmark::State& state) { run_service(state, "sqlite"); }

// The same server and queue, no journal, no sink: a thread takes the events as they come.
void BM_ServerWithoutJournal(benchmark::State& state) {
  QuietStderr quiet;
  pin({0, 1});
  const int connections = static_cast<int>(state.range(0));
  const std::string id = fmt::format("plain-{}", connections);
  auto port = webhook_registry_start({id, 0, {}});
  WebhookSubscribeRequest request;
  request.resource_id = id;
  request.node_id = "n1";
  request.path = "/orders";
  request.dedup_ttl_sec = 3600;
  request.max_buffer = 1000;
  request.overflow = "error";
  if (!port || !webhook_registry_subscribe(request)) {
    state.SkipWithError("cannot start the webhook server");
    return;
  }
  std::atomic<bool> taking{true};
  std::size_t taken = 0;
  std::thread consumer([&] {
    while (taking.load()) {
      if (webhook_registry_pop(id, "n1").event) ++taken;
      else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    while (webhook_registry_pop(id, "n1").event) ++taken;
  });
  for (auto _ : state) report(state, send_for(*port, "/orders", connections, seconds_to_send()));
  taking = false;
  consumer.join();
  state.counters["taken"] = static_cast<double>(taken);
  webhook_registry_stop(id);
}

// One small append and fdatasync at a time, in the runs folder, for 2 s.
void BM_DiskFdatasyncRate(benchmark::State& state) {
  pin({0, 1});
  const fs::path dir = bench_home() / "runs";
  fs::create_directories(dir);
  const fs::path file = dir / "fdatasync.probe";
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string line(100, 'x');
    std::size_t syncs = 0;
    const auto t0 = std::chrono::steady_clock::now();
    double seconds = 0;
    while ((seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()) < 2.0) {
      if (::write(fd, line.data(), line.size()) < 0 || ::fdatasync(fd) != 0) break;
      ++syncs;
    }
    ::close(fd);
    state.SetIterationTime(seconds);
    state.counters["fdatasync_per_s"] = static_cast<double>(syncs) / seconds;
  }
  fs::remove(file);
}

}  // namespace
}  // namespace kx

BENCHMARK(kx::BM_DiskFdatasyncRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(kx::BM_ServerWithoutJournal)->Arg(8)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(kx::BM_ServiceToCsvBehindTransform)->Arg(8)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(kx::BM_ServiceToSqlite)->Arg(8)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
