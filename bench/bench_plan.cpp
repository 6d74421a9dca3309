// Plan reading and field mapping throughput.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/plan/field_mapping.hpp"
#include "engine/plan/plan.hpp"

namespace {

// A plan of `nodes` nodes in one lane, each with a settings envelope holding a
// few props and a nested expression-like tree of `depth` levels.
std::string make_plan(int nodes, int depth) {
  std::string tree;
  // Each level leaves its "right" value open, so the tree nests to the right only. With depth 2
  // the text is Binary(1, Binary(1, Field x)), and the two pending objects are closed by two
  // braces after the Field.
  for (int d = 0; d < depth; ++d) tree += R"({"kind":"Binary","op":"add","left":{"kind":"Literal","value":1},"right":)";
  tree += R"({"kind":"Field","name":"x"})";
  tree += std::string(depth, '}');
  std::string text = R"({"run_id":"bench","lanes":[{"lane_id":"l","label":"L","nodes":[)";
  for (int i = 0; i < nodes; ++i) {
    if (i) text += ',';
    const std::string id = "node_" + std::to_string(i);
    // The whole tree is repeated in every node, so the text grows with nodes times depth.
    text += R"({"node_id":")" + id + R"(","node_type":"transform","label":"T","config":null,"spec":{"version":1,)"
            R"("props":{"mode":"select","batchSize":"500","path":"/data/in.csv","header":true},)"
            R"("config":{"fields":[{"name":"y","expr":)" + tree + R"(}]},"resource":null,"resourceId":""}})";
  }
  text += R"(],"edges":[)";
  // Edges chain each node to the one before it: 50 nodes give 49 edges, from node_0 to node_49,
  // and a single node gives an empty list.
  for (int i = 1; i < nodes; ++i) {
    if (i > 1) text += ',';
    text += R"({"edge_id":"e)" + std::to_string(i) + R"(","source_node":"node_)" + std::to_string(i - 1) +
            R"(","source_handle":"output","target_node":"node_)" + std::to_string(i) + R"(","target_handle":"input"})";
  }
  text += R"(],"variables":{"city":"Rome","zip":"00123","rate":"12.50"}}],"bridges":[]})";
  return text;
}

void BM_ParsePlan(benchmark::State& state) {
  const std::string text = make_plan(static_cast<int>(state.range(0)), 20);
  for (auto _ : state) {
    auto plan = kx::parse_plan(text);
    if (!plan) state.SkipWithError(plan.error().c_str());
    benchmark::DoNotOptimize(plan);
  }
  // Counting bytes makes the rates for 50 and 500 nodes comparable although the texts differ in
  // size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParsePlan)->Arg(50)->Arg(500);

void BM_ApplyFieldMapping(benchmark::State& state) {
  std::string text = "[";
  // Types and the input values below are both picked by i % 4, so they must keep the same order:
  // f1 is a decimal fed "12.50", f2 a boolean fed "yes".
  const char* types[] = {"integer", "decimal", "boolean", "string"};
  for (int i = 0; i < 20; ++i) {
    if (i) text += ',';
    // Fields 0, 5, 10 and 15 get the transform, which hits each of the four types once (15 % 4 =
    // 3, a string).
    text += R"({"sourceField":"f)" + std::to_string(i) + R"(","type":")" + types[i % 4] + R"(")" +
            (i % 5 == 0 ? R"(,"transform":"uppercase")" : "") + "}";
  }
  text += "]";
  // Parsed once outside the loop, so only applying the mapping is timed.
  auto mapping = kx::parse_field_mapping(text);
  kx::Row input = kx::row_new();
  const char* values[] = {"42", "12.50", "yes", "text"};
  for (int i = 0; i < 20; ++i) kx::row_set(input, "f" + std::to_string(i), kx::Value{std::string(values[i % 4])});
  for (auto _ : state) {
    kx::Row out = kx::apply_field_mapping(*mapping, input);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyFieldMapping);

}  // namespace
