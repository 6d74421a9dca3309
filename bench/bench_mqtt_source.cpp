// MQTT source messages per second against the test Mosquitto (scripts/services/brokers start;
// export its variables): KX_BENCH_MQTT_RETAINED (default 4,000) retained messages on topics of
// their own and 1,000 live ones published while the reader runs, read by the source_mqtt node
// (maxQueue = all of them) and, in the same run, by mosquitto_sub -C of the same count.
// Counters: messages/s and the node's rate relative to mosquitto_sub.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <sodium.h>

#include "connect/mqtt/mqtt_client.hpp"
#include "engine/exec/row_channel.hpp"
#include "nodes/messaging/source_mqtt.hpp"
#include "quiet_stderr.hpp"

namespace kx {
namespace {

constexpr std::size_t kLive = 1000;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::size_t retained_count() {
  const std::string v = env("KX_BENCH_MQTT_RETAINED");
  return v.empty() ? 4000 : std::stoull(v);
}

std::unique_ptr<MqttClient> publisher() {
  MqttConnectionParams p{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(env("KX_TEST_MQTT_PORT"))), "", {}, {},
                         30, true, false, 5};
  auto c = MqttClient::create(*mqtt_options(p));
  (*c)->connect();
  mqtt_wait_connack(**c, 5);
  return std::move(*c);
}

// Publishes at QoS 1 and waits for every acknowledgement.
void publish_all(MqttClient& c, const std::string& prefix, std::size_t count, bool retain) {
  std::size_t acked = 0;
  for (std::size_t i = 0; i < count; ++i) {
    c.publish(fmt::format("{}/{}", prefix, i), fmt::format(R"({{"sensor":{},"value":{}.25}})", i, i % 50), 1, retain);
    while (auto e = c.next_event(std::chrono::steady_clock::now())) acked += e->kind == MqttEvent::Kind::PubAck;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (acked < count) {
    auto e = c.next_event(deadline);
    if (!e) break;
    acked += e->kind == MqttEvent::Kind::PubAck;
  }
}

// The topics of one run: `count` retained messages under a fresh prefix.
std::string retained_prefix(std::size_t count) {
  const std::string prefix = fmt::format("bench/{:08x}", randombytes_random());
  auto c = publisher();
  publish_all(*c, prefix + "/retained", count, true);
  return prefix;
}

// Starts publishing the live messages once `start` is reached.
std::future<void> live_messages(const std::string& prefix, std::chrono::milliseconds after) {
  return std::async(std::launch::async, [prefix, after] {
    std::this_thread::sleep_for(after);
    auto c = publisher();
    publish_all(*c, prefix + "/live", kLive, false);
  });
}

double g_peer_seconds = 0;

void BM_MosquittoSub(benchmark::State& state) {
  if (env("KX_TEST_MQTT_PORT").empty()) return state.SkipWithError("KX_TEST_MQTT_PORT not set");
  const std::size_t total = retained_count() + kLive;
  const std::string prefix = retained_prefix(retained_count());
  for (auto _ : state) {
    auto live = live_messages(prefix, std::chrono::milliseconds(50));
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(fmt::format("mosquitto_sub -h 127.0.0.1 -p {} -q 1 -t '{}/#' -C {} -W 60 > /dev/null",
                                           env("KX_TEST_MQTT_PORT"), prefix, total)
                                   .c_str());
    g_peer_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    live.get();
    if (rc != 0) state.SkipWithError("mosquitto_sub failed");
    state.SetIterationTime(g_peer_seconds);
    state.counters["messages_per_s"] = static_cast<double>(total) / g_peer_seconds;
  }
}

void BM_SourceMqtt(benchmark::State& state) {
  if (env("KX_TEST_MQTT_PORT").empty()) return state.SkipWithError("KX_TEST_MQTT_PORT not set");
  QuietStderr quiet;
  const std::size_t total = retained_count() + kLive;
  const std::string prefix = retained_prefix(retained_count());
  for (auto _ : state) {
    NodeContext ctx;
    ctx.node = {"bench-run", "lane", "mqtt", "MQTT"};
    ctx.spec = Json{{"props", {{"topic", prefix + "/#"}, {"maxQueue", total}, {"subscribeTimeout", 60000}}},
                    {"resource", {{"host", "127.0.0.1"}, {"port", env("KX_TEST_MQTT_PORT")}}}};
    auto [tx, rx] = row_channel(total + 1);
    auto live = live_messages(prefix, std::chrono::milliseconds(50));
    const auto t0 = std::chrono::steady_clock::now();
    NodeOutcome outcome = run_source_mqtt(ctx, std::nullopt, std::move(tx));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    live.get();
    if (!outcome || outcome->rows_out != total) state.SkipWithError("the node did not read every message");
    state.SetIterationTime(seconds);
    state.counters["messages_per_s"] = static_cast<double>(total) / seconds;
    if (g_peer_seconds > 0) state.counters["rate_vs_mosquitto_sub"] = g_peer_seconds / seconds;
  }
}

}  // namespace
}  // namespace kx

BENCHMARK(kx::BM_MosquittoSub)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(kx::BM_SourceMqtt)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
