// Executor plumbing: rows per second through one row channel and through a fan-out
// to three targets, with 1-row and 64-row sends; bus publish throughput.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "engine/exec/event_bus.hpp"
#include "engine/exec/port_wiring.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {
namespace {

// Measures what it costs to move rows between threads and to publish progress events. Rows are
// copies of one template whose first value, the id, is overwritten. The senders move them out in
// chunks while drain threads empty the receivers, so a new set is built with the clock paused for
// every iteration. A drain ends only when its channel closes, so the sender must be dropped before
// the joins.
std::vector<Row> make_rows(std::size_t n) {
  auto schema_row = row_new();
  row_set(schema_row, "id", Value(std::int64_t{0}));
  row_set(schema_row, "name", Value(std::string("abcdefgh")));
  std::vector<Row> rows(n, schema_row);
  for (std::size_t i = 0; i < n; ++i) rows[i].values[0] = Value(static_cast<std::int64_t>(i));
  return rows;
}

// recv_many returning 0 ends the loop; clearing the batch keeps its capacity for the next round of
// up to 256 rows.
void drain(RowReceiver rx) {
  std::vector<Row> batch;
  while (rx.recv_many(batch, 256) > 0) batch.clear();
}

// Takes 200,000 sends of 1 row, or exactly 3,125 sends of 64.
constexpr std::size_t kRows = 200000;

void BM_ChannelThroughput(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Row> rows = make_rows(kRows);
    auto [tx, rx] = row_channel(kRowChannelCapacity);
    std::thread consumer(drain, std::move(rx));
    state.ResumeTiming();
    for (std::size_t i = 0; i < kRows; i += chunk) {
      std::vector<Row> part(std::make_move_iterator(rows.begin() + i),
                            std::make_move_iterator(rows.begin() + std::min(kRows, i + chunk)));
      send_rows(tx, std::move(part));
    }
    // Replacing the sender closes the channel; without this the join would wait forever.
    tx = RowSender();
    consumer.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ChannelThroughput)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FanOutThreeTargets(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Row> rows = make_rows(kRows);
    auto edge = [](const char* to) { return EdgePlan{to, "s", "output", to, "input"}; };
    // The three edges leave the same port, so a single sender feeds all targets.
    LanePorts ports = wire_lane_ports({edge("a"), edge("b"), edge("c")});
    RowSender tx = std::move(ports.outputs["s"]["output"]);
    std::vector<std::thread> consumers;
    for (const char* t : {"a", "b", "c"}) consumers.emplace_back(drain, std::move(ports.inputs[t]["input"]));
    state.ResumeTiming();
    for (std::size_t i = 0; i < kRows; i += chunk) {
      std::vector<Row> part(std::make_move_iterator(rows.begin() + i),
                            std::make_move_iterator(rows.begin() + std::min(kRows, i + chunk)));
      send_rows(tx, std::move(part));
    }
    tx = RowSender();
    for (auto& c : consumers) c.join();
  }
  // Counts each row once, not its three deliveries.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_FanOutThreeTargets)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BusPublish(benchmark::State& state) {
  for (auto _ : state) {
    // Building the event is part of the measured cost.
    event_bus_publish(NodeProgress{"bench-run", "lane", "node", 1, 2, 3, 4.5});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusPublish)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace kx
