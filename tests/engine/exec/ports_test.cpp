/*
 * Checks the helpers a node uses on its ports: choosing the main input or output by name, reading
 * output and lookup ids from a config, and sending a batch of rows to several outputs. The take
 * functions remove the chosen port from the map, so what is left are the side ports.
 * send_routed_rows() empties the batch it is given and reports per-output counts and whether a
 * receiver was gone.
 */
#include "engine/exec/ports.hpp"

#include <gtest/gtest.h>

#include "exec_test_util.hpp"

namespace kx {
namespace ports_test {

using test::numbered_row;
using test::row_number;

// The receivers move into keep, whose lifetime the caller controls; dropping them here would close
// each channel at once.
OutputPorts outputs_named(std::initializer_list<const char*> names, std::vector<RowReceiver>& keep) {
  OutputPorts ports;
  for (const char* n : names) {
    auto [tx, rx] = row_channel(1);
    ports.emplace(n, std::move(tx));
    keep.push_back(std::move(rx));
  }
  return ports;
}

TEST(TakeMainOutput, PrefersOutputThenAnySidePortThenCatchOrReject) {
  struct Case {
    std::initializer_list<const char*> names;
    // A set of allowed answers, because no order is promised among equals: with only catch and
    // reject present, either may be taken.
    std::vector<std::string> may_take;
  };
  for (const Case& c : {Case{{"output", "error_out"}, {"output"}}, Case{{"catch", "reject", "error_out"}, {"error_out"}},
                        Case{{"catch", "reject"}, {"catch", "reject"}}}) {
    std::vector<RowReceiver> keep;
    OutputPorts ports = outputs_named(c.names, keep);
    std::size_t before = ports.size();
    // The function returns a sender without its name. The name is found by comparing the keys
    // before and after: the one that vanished was taken.
    std::set<std::string> remaining_before;
    for (auto& [n, s] : ports) remaining_before.insert(n);
    ASSERT_TRUE(take_main_output(ports).has_value());
    ASSERT_EQ(ports.size(), before - 1);
    std::string taken;
    for (const auto& n : remaining_before)
      if (!ports.contains(n)) taken = n;
    EXPECT_NE(std::find(c.may_take.begin(), c.may_take.end(), taken), c.may_take.end()) << taken;
  }
  OutputPorts empty;
  EXPECT_FALSE(take_main_output(empty).has_value());
}

TEST(TakeMainInput, PrefersInputElseTakesOneOfTheOthers) {
  InputPorts inputs;
  inputs.emplace("input_left", closed_input());
  inputs.emplace("input_right", closed_input());
  ASSERT_TRUE(take_main_input(inputs).has_value());
  // Either of the two side inputs may have gone, so only the number left is checked.
  EXPECT_EQ(inputs.size(), 1u);
  inputs.emplace("input", closed_input());
  ASSERT_TRUE(take_main_input(inputs).has_value());
  EXPECT_FALSE(inputs.contains("input"));
  InputPorts none;
  EXPECT_FALSE(take_main_input(none).has_value());
}

TEST(TmapIds, KeepOnlyTextIdsInArrayOrder) {
  Json config = Json::parse(R"({"outputs":[{"output_id":"a"},{"output_id":3},{},{"output_id":"d"}],
                               "lookups":[{"input_id":"lk"}]})");
  // The number 3 and the entry without an id are skipped, not turned into text. A list of the
  // wrong type or a null config gives an empty result and no error.
  EXPECT_EQ(tmap_output_ids(config), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(tmap_lookup_ids(config), (std::vector<std::string>{"lk"}));
  EXPECT_TRUE(tmap_output_ids(Json::parse(R"({"outputs":"x"})")).empty());
  EXPECT_TRUE(tmap_lookup_ids(Json()).empty());
}

TEST(SendRoutedRows, SendsRunsPerOutputAndCountsThem) {
  auto [tx0, rx0] = row_channel(10);
  auto [tx1, rx1] = row_channel(10);
  std::vector<RowSender> senders{tx0, tx1};
  RoutedBatch batch;
  batch.emplace_back(0, numbered_row(1));
  batch.emplace_back(0, numbered_row(2));
  batch.emplace_back(1, numbered_row(3));
  batch.emplace_back(0, numbered_row(4));
  batch.emplace_back(2, numbered_row(5));  // no sender at index 2: dropped
  RoutedSendResult r = send_routed_rows(batch, senders);
  // One count per sender: rows 1, 2 and 4 went to output 0 and row 3 to output 1. Row 5 appears in
  // no count and doesn't set closed.
  EXPECT_EQ(r.counts, (std::vector<std::uint64_t>{3, 1}));
  EXPECT_FALSE(r.closed);
  // The batch comes back empty but with room for a full one, so a caller can refill the same
  // object without growing it.
  EXPECT_TRUE(batch.empty());
  EXPECT_GE(batch.capacity(), kRoutedBatchSize);
  std::vector<std::int64_t> out0;
  while (auto row = rx0.try_recv()) out0.push_back(row_number(*row));
  EXPECT_EQ(out0, (std::vector<std::int64_t>{1, 2, 4}));
  EXPECT_EQ(row_number(*rx1.try_recv()), 3);
}

TEST(SendRoutedRows, GoneReceiverSetsClosedAndOthersStillReceive) {
  auto [tx0, rx0] = row_channel(10);
  auto [tx1, rx1] = row_channel(10);
  rx0 = RowReceiver();
  std::vector<RowSender> senders{tx0, tx1};
  RoutedBatch batch;
  batch.emplace_back(0, numbered_row(1));
  batch.emplace_back(1, numbered_row(2));
  RoutedSendResult r = send_routed_rows(batch, senders);
  EXPECT_TRUE(r.closed);
  // Only delivered rows count: output 0 refused its row and stays at 0, and the row for output 1
  // still goes through.
  EXPECT_EQ(r.counts, (std::vector<std::uint64_t>{0, 1}));
  RoutedBatch empty;
  RoutedSendResult none = send_routed_rows(empty, senders);
  // An empty batch gives no counts at all, not a zero per sender, so a caller must not index
  // counts without checking its size.
  EXPECT_TRUE(none.counts.empty());
  EXPECT_FALSE(none.closed);
}

}  // namespace
}  // namespace kx
