// For tests of nodes that spread rows over worker lanes: pinning the calling
// thread, and so the threads it starts, to a few of the cores it may run on (as
// taskset does: nodes then count those cores for their workers), and keys of
// every kind.
#pragma once

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/values/value.hpp"
#include "nodes/analytics/analytics_test_support.hpp"

namespace kx::test {

// The cores the calling thread may run on now.
inline std::vector<int> usable_cpu_list() {
  cpu_set_t mask;
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof(mask), &mask) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &mask)) cpus.push_back(c);
  return cpus;
}

// For its scope, the calling thread runs on the first `cores` cores of those it
// had (all of them when it had fewer); then on those it had again.
class PinnedCores {
public:
  explicit PinnedCores(std::size_t cores) {
    ::sched_getaffinity(0, sizeof(original_), &original_);
    const std::vector<int> cpus = usable_cpu_list();
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (std::size_t i = 0; i < cores && i < cpus.size(); ++i) CPU_SET(cpus[i], &mask);
    ::sched_setaffinity(0, sizeof(mask), &mask);
  }
  PinnedCores(const PinnedCores&) = delete;
  PinnedCores& operator=(const PinnedCores&) = delete;
  ~PinnedCores() { ::sched_setaffinity(0, sizeof(original_), &original_); }

private:
  cpu_set_t original_;
};

// Runs a `type` node over `rows` (on its input, or as the dataset "rows" when
// `props` read one) pinned to one core, then to two and to four cores (two and four
// lanes), and expects the rows of the one-core run each time.
inline void expect_lanes_give_one_threads_rows(const std::string& type, const Json& props, const Json& config,
                                               const std::vector<Row>& rows) {
  const bool dataset = props.value("dataSource", "") == "materialize";
  const auto run_on = [&](std::size_t cores) {
    PinnedCores pinned(cores);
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
