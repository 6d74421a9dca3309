// A CSV file large enough to be parsed in blocks on worker threads, through a
// filter and a transform that work on ordered workers, each body on its own
// thread: given up (cancelled) or cut off downstream at random moments, every body
// ends and the rows that came out are an in-order prefix of the full result.
// Meant to run under ThreadSanitizer too (scripts/tsan).
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "nodes/file/source_file.hpp"
#include "nodes/row_node_harness.hpp"
#include "nodes/transform/filter.hpp"
#include "nodes/transform/transform.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace parallel_chain_abort_test {

constexpr int kRows = 40000;  // about 5 MiB: above the size from which the reader works in blocks

bool is_paid(int i) { return i % 3 != 1; }

std::string orders_csv() {
  const std::string note(96, 'n');
  std::string out = "id,status,note\n";
  for (int i = 0; i < kRows; ++i) out += std::to_string(i) + (is_paid(i) ? ",paid," : ",open,") + note + "\n";
  return out;
}

const char* kFilter = R"({"conditions": [{"id": "paid", "label": "Paid", "mode": "visual",
  "clauses": [{"field": "status", "operator": "==", "value": "paid"}]}]})";
const char* kFields = R"([{"name":"copy","expr":{"kind":"DirectFieldRef","field":"id"}}])";

TEST(ParallelChain, GivenUpOrCutOffAtRandomMomentsLeavesAnInOrderPrefix) {
  test::TempFolder tmp;
  const std::string path = tmp.write("orders.csv", orders_csv());
  std::vector<std::string> expected;
  for (int i = 0; i < kRows; ++i)
    if (is_paid(i)) expected.push_back(std::to_string(i));

  std::mt19937 random(29);
  for (int round = 0; round < 6; ++round) {
    std::stop_source give_up;
    auto [read_tx, read_rx] = row_channel();
    auto [paid_tx, paid_rx] = row_channel();
    auto [out_tx, out_rx] = row_channel();

    NodeContext source = test::spec_node_context("src", Json{{"props", Json{{"format", "csv"}, {"path", path}}}});
    NodeContext filter = test::spec_node_context("flt", Json{{"props", Json::object()}, {"config", Json::parse(kFilter)}});
    NodeContext transform =
        test::spec_node_context("tr", Json{{"props", Json::object()}, {"config", Json{{"fields", Json::parse(kFields)}}}});
    for (NodeContext* ctx : {&source, &filter, &transform}) ctx->cancel = give_up.get_token();

    std::jthread reading([&, tx = std::move(read_tx)]() mutable { (void)run_source_file(source, std::nullopt, std::move(tx)); });
    std::jthread filtering([&, rx = std::move(read_rx), tx = std::move(paid_tx)]() mutable {
      OutputPorts outputs;
      outputs.emplace("paid", std::move(tx));
      testing::internal::CaptureStderr();
      (void)run_filter(filter, std::move(rx), std::move(outputs));
      testing::internal::GetCapturedStderr();
    });
    std::jthread computing([&, rx = std::move(paid_rx), tx = std::move(out_tx)]() mutable {
      (void)run_transform(transform, "transform", std::move(rx), std::move(tx));
    });

    std::vector<std::string> got;
    auto take = [&](const Row& row) {
      const Value* id = row_get(row, "id");
      const Value* copy = row_get(row, "copy");
      ASSERT_TRUE(id && copy);
      ASSERT_EQ(value_to_text(*id), value_to_text(*copy));
      got.push_back(value_to_text(*id));
    };
    const int wanted = static_cast<int>(random() % 6000);
    for (int i = 0; i < wanted; ++i) {
      auto row = out_rx.recv();
      ASSERT_TRUE(row.has_value()) << round;
      take(*row);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    const bool cut_off = random() % 2 == 0;
    if (cut_off) {
      out_rx = RowReceiver();  // downstream gone: the chain winds down from the end
    } else {
      give_up.request_stop();
    }
    computing.join();
    filtering.join();
    reading.join();
    if (!cut_off)
      while (auto row = out_rx.try_recv()) take(*row);

    ASSERT_LE(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "round " << round << " row " << i;
  }
}

}  // namespace
}  // namespace kx
