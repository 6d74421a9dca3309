// The JSON and XML parser nodes on 100,000 rows, each holding a document of about
// 2 KB cut into two flows (a header record and one record per item).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"
#include "nodes/document/json_parser.hpp"
#include "nodes/document/xml_parser.hpp"
#include "engine/rows/row.hpp"

namespace {

using namespace kx;

// Measures the JSON and XML parser nodes end to end on the same logical orders, written in either
// format. Each run builds its input rows up front, then for every iteration a feeder thread sends
// them through a fresh channel while the parser runs on the benchmark thread with two discarded
// outputs. The rows are only read, so the iterations see equal input. About 2 KB for each of
// 100,000 rows keeps some 200 MB in memory throughout a run.
constexpr std::size_t kRows = 100'000;
constexpr int kXmlItems = 19;
constexpr int kJsonItems = 23;  // both documents about 2 KB

// The document depends on n alone, so runs are repeatable. Item i costs 10+i and i*3 cents: the
// last one, i = 22, is 32.66, and the cents never outgrow two digits.
std::string json_document(std::size_t n) {
  std::string items;
  for (int i = 0; i < kJsonItems; ++i) {
    items += fmt::format("{}{{\"sku\":\"SKU-{:06}-{:02}\",\"name\":\"Article number {} of order {}\",\"qty\":{},"
                         "\"price\":{}.{:02}}}",
                         i ? "," : "", n, i, i, n, i % 7 + 1, 10 + i, i * 3);
  }
  return fmt::format("{{\"order\":{{\"id\":\"ORD-{}\",\"customer\":\"Customer {}\",\"date\":\"2024-05-{:02}\"}},"
                     "\"items\":[{}]}}",
                     n, n % 977, n % 28 + 1, items);
}

// Carries the order id and sku as attributes and puts the items directly under the root, where the
// JSON form has an array.
std::string xml_document(std::size_t n) {
  std::string items;
  for (int i = 0; i < kXmlItems; ++i) {
    items += fmt::format("<item sku=\"SKU-{:06}-{:02}\"><name>Article number {} of order {}</name><qty>{}</qty>"
                         "<price>{}.{:02}</price></item>",
                         n, i, i, n, i % 7 + 1, 10 + i, i * 3);
  }
  return fmt::format("<order id=\"ORD-{}\"><customer>Customer {}</customer><date>2024-05-{:02}</date>{}</order>", n,
                     n % 977, n % 28 + 1, items);
}

std::vector<Row> make_rows(std::string (*document)(std::size_t)) {
  std::vector<Row> rows;
  rows.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    Row r = row_new();
    row_set(r, "id", static_cast<std::int64_t>(i));
    row_set(r, "doc", document(i));
    rows.push_back(std::move(r));
  }
  return rows;
}

// The config is stored both on its own and inside spec, so the two copies must agree.
NodeContext context(const char* config) {
  NodeContext ctx;
  ctx.node.run_id = "bench";
  ctx.node.node_id = "parser";
  ctx.config = Json::parse(config);
  ctx.spec = Json{{"config", ctx.config}, {"props", Json::object()}};
  return ctx;
}

template <class Run>
void run_parser(benchmark::State& state, std::string (*document)(std::size_t), const char* config, Run run) {
  const std::vector<Row> rows = make_rows(document);
  const NodeContext ctx = context(config);
  std::uint64_t out = 0;
  for (auto _ : state) {
    auto [tx, rx] = row_channel();
    // The feeder owns the sender, which is destroyed with the thread's callable once all rows are
    // sent; that ends the parser's input.
    std::thread feeder([&rows, tx = std::move(tx)]() mutable {
      for (const Row& row : rows) tx.send(row);
    });
    OutputPorts outputs;
    // The port names must match the flow ids in both configs.
    outputs.emplace("head", discard_output());
    outputs.emplace("items", discard_output());
    const NodeOutcome outcome = run(ctx, std::move(rx), std::move(outputs));
    // Joining comes before the end of the iteration because destroying a joinable std::thread
    // terminates the program.
    feeder.join();
    // A failed parse would leave a meaningless time, so the whole benchmark stops.
    if (!outcome) std::abort();
    out += outcome->rows_out;
  }
  benchmark::DoNotOptimize(out);
  // Counts input documents, not output records: three iterations make 300,000 items, though a JSON
  // document holds one header and 23 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
  state.counters["doc_bytes"] = static_cast<double>(document(kRows / 2).size());
}

void BM_JsonParserTwoFlows(benchmark::State& state) {
  // Field paths such as "sku" are relative to the flow's element, while "$.order.id" starts at the
  // root to give each item its order's id.
  run_parser(state, json_document, R"({"sourceField":"doc","flows":[
      {"id":"head","jsonPath":"$.order","fields":[{"name":"id","jsonPath":"id"},{"name":"customer","jsonPath":"customer"},
        {"name":"date","jsonPath":"date","type":"date"}]},
      {"id":"items","jsonPath":"$.items[*]","isArray":true,"fields":[{"name":"order","jsonPath":"$.order.id"},
        {"name":"sku","jsonPath":"sku"},{"name":"qty","jsonPath":"qty","type":"integer"},
        {"name":"price","jsonPath":"price","type":"decimal"}]}]})",
             [](const NodeContext& ctx, RowReceiver rx, OutputPorts outputs) {
               return run_json_parser(ctx, std::move(rx), std::move(outputs));
             });
}

void BM_XmlParserTwoFlows(benchmark::State& state) {
  // Here "/order/@id" is the absolute path that repeats the order id on each item.
  run_parser(state, xml_document, R"({"sourceField":"doc","applyTypes":true,"flows":[
      {"id":"head","xpath":"/order","fields":[{"name":"id","xpath":"@id"},{"name":"customer","xpath":"customer"},
        {"name":"date","xpath":"date","type":"date"}]},
      {"id":"items","xpath":"/order/item","isRepeating":true,"fields":[{"name":"order","xpath":"/order/@id"},
        {"name":"sku","xpath":"@sku"},{"name":"qty","xpath":"qty","type":"integer"},
        {"name":"price","xpath":"price","type":"decimal"}]}]})",
             [](const NodeContext& ctx, RowReceiver rx, OutputPorts outputs) {
               return run_xml_parser(ctx, std::move(rx), std::move(outputs));
             });
}

// Wall time is used because the feeder works on another thread, which the main thread's CPU time
// would leave out.
BENCHMARK(BM_JsonParserTwoFlows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_XmlParserTwoFlows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
