// For tests of nodes that spread rows over worker lanes: runs pinned to a few of
// the cores (nodes then count those cores for their workers), and keys of every
// kind.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/values/value.hpp"
#include "nodes/analytics/analytics_test_support.hpp"
#include "support/pinned_cores.hpp"

namespace kx::test {

// Runs a `type` node over `rows` (on its input, or as the dataset "rows" when
// `props` read one) pinned to one core, then to two and to four cores (two and four
// lanes), and expects the rows of the one-core run each time.
inline void expect_lanes_give_one_threads_rows(const std::string& type, const Json& props, const Json& config,
                                               const std::vector<Row>& rows) {
  const bool dataset = props.value("dataSource", "") == "materialize";
  const auto run_on = [&](std::size_t cores) {
    PinnedCores pinned;
    pinned.pin(std::min(cores, pinned.available()));
    NodeRunSetup setup{type, props, config, dataset ? std::vector<Row>{} : rows};
    if (dataset) setup.datasets.emplace("rows", index_rows_by_key("rows", rows, std::nullopt));
    return run_node(std::move(setup));
  };
  const auto one = run_on(1);
  ASSERT_TRUE(one.outcome.has_value()) << one.outcome.error();
  ASSERT_EQ(one.outcome->rows_in, rows.size());
  if (rows.size() > 1000) {
    ASSERT_GT(one.rows.size(), 150u);
  }
  const std::vector<std::string> want = rows_texts(one.rows);
  for (const std::size_t cores : {2, 4}) {
    const auto run = run_on(cores);
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    EXPECT_EQ(rows_texts(run.rows), want) << rows.size() << " rows, " << props.dump() << ", " << cores << " cores";
  }
}

// The key of row n of a test input: Ints, their texts, other texts, Floats, Nulls
// and none (a missing field), a few new keys first coming late.
inline std::optional<Value> mixed_kind_key(std::int64_t n) {
  const std::int64_t k = (n * 7) % 53;
  switch (n % 9) {
    case 3: return Value(std::to_string(k));
    case 4: return Value("0" + std::to_string(k));
    case 5: return Value(Null{});
    case 6: return std::nullopt;
    case 7: return Value(static_cast<double>(k) + 0.5);
    case 8: return Value("t" + std::to_string(n / 700));
    default: return Value(k);
  }
}

}  // namespace kx::test
