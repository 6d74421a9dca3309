// The spilling buffer in front of an input that its node does not read yet, and
// which input ports of a lane get one.
#include <gtest/gtest.h>

#include <bit>
#include <thread>

#include <fmt/format.h>

#include "engine/exec/port_wiring.hpp"
#include "engine/exec/spilling_buffer.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace spilling_buffer_test {

// Rows cycle through seven shapes by k % 7, so neighbouring rows differ in the type of "v", and k
// = 6, 13, ... have a column "w" in its place.
Row mixed_row(std::int64_t k) {
  Row row = row_new();
  row_set(row, "id", Value(k));
  switch (k % 7) {
    case 0: row_set(row, "v", Value(Null{})); break;
    // Both truth values occur: k = 1 gives false, k = 8 gives true.
    case 1: row_set(row, "v", Value(k % 2 == 0)); break;
    case 2: row_set(row, "v", Value(static_cast<double>(k) / 3.0)); break;
    case 3: row_set(row, "v", Value(*decimal_parse_plain("-12.340"))); break;
    // The length runs from 0 to 49: k = 4 gives "xxxx", k = 200 the empty string.
    case 4: row_set(row, "v", Value(std::string(static_cast<std::size_t>(k % 50), 'x'))); break;
    case 5: row_set(row, "v", Value(Date{"2026-12-29"})); break;
    default: row_set(row, "w", Value(Json{{"a", k}})); break;  // another layout
  }
  return row;
}

// The variant and its exact content: a Float by its bits, a Decimal with its scale.
std::string exact_text(const Value& v) {
  // The variant index leads, so values of two types stay different even where their text is equal.
  std::string text = std::to_string(v.index()) + ":";
  // Comparing bits also tells 0.0 from -0.0, which == does not.
  if (const double* d = std::get_if<double>(&v)) return text + std::to_string(std::bit_cast<std::uint64_t>(*d));
  if (const Decimal* d = std::get_if<Decimal>(&v))
    return text + fmt::format("{},{},{},{}", d->lo, d->hi, d->scale, d->negative);
  return text + value_to_text(v);
}

std::vector<std::string> exact_texts(const Row& row) {
  // Column names come first, so equal values under other columns do not pass as the same row.
  std::vector<std::string> out = row.schema->columns;
  for (const Value& v : row.values) out.push_back(exact_text(v));
  return out;
}

TEST(SpillingBuffer, ProducerNeverWaitsAndRowsComeInOrder) {
  // Far more than the two channels can hold: 1000 rows each leaves about 23,000 for the buffer to
  // keep while nobody reads the target.
  constexpr std::int64_t kRows = 25'000;
  auto [source_tx, source_rx] = row_channel(1000);
  auto [target_tx, target_rx] = row_channel(1000);
  std::thread buffer(
      [rx = std::move(source_rx), tx = std::move(target_tx)]() mutable { spill_rows(std::move(rx), std::move(tx), {}, 100); });
  std::vector<Row> sent;
  for (std::int64_t k = 0; k < kRows; ++k) sent.push_back(mixed_row(k));
  // Nothing reads the target yet: every row must still be taken.
  for (std::int64_t k = 0; k < kRows; k += 500) {
    // A copy, because `sent` is compared with the received rows at the end.
    std::vector<Row> chunk(sent.begin() + k, sent.begin() + k + 500);
    ASSERT_EQ(send_rows(source_tx, std::move(chunk)), SendStatus::Sent);
  }
  // Dropping the sender ends the source. Without this the buffer would go on waiting for rows, and
  // neither the receive loop nor the join below would finish.
  source_tx = RowSender();
  std::vector<Row> got;
  // recv_many appends to `got` and returns 0 once the target is closed and drained.
  while (target_rx.recv_many(got, 1000) > 0) {
  }
  buffer.join();
  // Equal sizes are required first, since the loop indexes `got` by positions of `sent`.
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t n = 0; n < sent.size(); ++n) {
    ASSERT_EQ(exact_texts(got[n]), exact_texts(sent[n])) << n;
  }
}

TEST(SpillingBuffer, GoneReceiverClosesTheSource) {
  auto [source_tx, source_rx] = row_channel(100);
  auto [target_tx, target_rx] = row_channel(100);
  std::thread buffer(
      [rx = std::move(source_rx), tx = std::move(target_tx)]() mutable { spill_rows(std::move(rx), std::move(tx), {}, 10); });
  // Replacing the receiver destroys the one that the buffer sends to. The buffer then has to give
  // up its source as well, which is how a producer learns that its rows are no longer wanted.
  target_rx = RowReceiver();
  SendStatus status = SendStatus::Sent;
  // The number of rows taken before the closing reaches the source depends on thread timing, so
  // the loop runs until the status changes instead of counting.
  for (std::int64_t k = 0; status == SendStatus::Sent; ++k) status = source_tx.send(mixed_row(k));
  EXPECT_EQ(status, SendStatus::Closed);
  buffer.join();
}

TEST(SpillingBuffer, PortsWhereTwoPathsMeetAgain) {
  using Ports = std::set<std::pair<std::string, std::string>>;
  // The port is part of the edge id, which keeps the two self-join edges apart: "a-jleft" and
  // "a-jright".
  const auto edge = [](const char* from, const char* to, const char* port) {
    return EdgePlan{std::string(from) + "-" + to + port, from, "output", to, port};
  };
  struct Case {
    const char* what;
    std::vector<EdgePlan> edges;
    Ports buffered;
  };
  // Ports are buffered where paths from one node arrive at different input ports of another. Two
  // separate sources share no such node, and two paths into the same port "in" need no buffer
  // either.
  const Case cases[] = {
      {"self-join", {edge("a", "j", "left"), edge("a", "j", "right")}, {{"j", "left"}, {"j", "right"}}},
      {"split through two nodes",
       {edge("a", "f", "in"), edge("a", "g", "in"), edge("f", "j", "left"), edge("g", "j", "right"), edge("j", "o", "in")},
       {{"j", "left"}, {"j", "right"}}},
      {"split far upstream", {edge("s", "a", "in"), edge("a", "f", "in"), edge("a", "j", "right"), edge("f", "j", "left")},
       {{"j", "left"}, {"j", "right"}}},
      {"two sources", {edge("a", "j", "left"), edge("b", "j", "right")}, {}},
      {"one port from one node twice", {edge("a", "f", "in"), edge("a", "j", "in"), edge("f", "j", "in")}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(meeting_input_ports(c.edges), c.buffered) << c.what;
}

// A join reading its right side from a Materialize that the flow of its left side
// also feeds: the left port gets a buffer; a dataset from elsewhere does not.
TEST(SpillingBuffer, DatasetReadersWaitOnTheirMaterialize) {
  const auto node = [](const char* id, Json props) { return NodePlan{id, "x", id, Json::object(), Json{{"props", props}}}; };
  const std::vector<NodePlan> nodes{node("a", Json::object()), node("m", Json{{"matName", "m1"}}),
                                    node("j", Json{{"materializeName", "m1"}}), node("b", Json::object())};
  const std::vector<DatasetPlan> datasets{{"m1", "m"}};
  // No edge joins m and j; the wait is derived from the dataset name "m1", which m writes as
  // matName and j reads as materializeName.
  const std::vector<EdgePlan> waits = dataset_waits(nodes, datasets);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].source_node, "m");
  EXPECT_EQ(waits[0].target_node, "j");
  using Ports = std::set<std::pair<std::string, std::string>>;
  const std::vector<EdgePlan> shared{{"e1", "a", "output", "m", "input"}, {"e2", "a", "output", "j", "input_left"}};
  // Node a reaches j directly and through m plus the wait, so the paths meet at j. Just the port
  // fed by a real edge is listed.
  EXPECT_EQ(meeting_input_ports(shared, waits), (Ports{{"j", "input_left"}}));
  const std::vector<EdgePlan> apart{{"e1", "b", "output", "m", "input"}, {"e2", "a", "output", "j", "input_left"}};
  // Here m is fed by b, which has no path to input_left, so nothing meets.
  EXPECT_EQ(meeting_input_ports(apart, waits), Ports{});
}

}  // namespace spilling_buffer_test
}  // namespace kx
