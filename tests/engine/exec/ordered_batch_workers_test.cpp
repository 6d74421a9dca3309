#include "engine/exec/ordered_batch_workers.hpp"

#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exec_test_util.hpp"
#include "support/pinned_cores.hpp"

namespace kx {
namespace ordered_batch_workers_test {

using test::numbered_rows;
using test::row_number;

// Work of uneven length finishes out of order; batches still come back in
// submission order, each worked on exactly once, then the end.
TEST(OrderedBatchWorkers, BatchesComeBackInSubmissionOrder) {
  constexpr std::int64_t kBatches = 300;
  OrderedBatchWorkers pool(4, 6, [](std::size_t worker, std::vector<Row>& rows) {
    EXPECT_LT(worker, 4u);
    thread_local std::mt19937 random(static_cast<unsigned>(worker));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    for (Row& row : rows) row.values[0] = Value(row_number(row) * 2);
  });
  std::jthread feeder([&pool] {
    for (std::int64_t b = 0; b < kBatches; ++b) ASSERT_TRUE(pool.submit(numbered_rows(b * 3, 3)));
    pool.finish_input();
  });
  std::int64_t expected = 0;
  while (auto rows = pool.next()) {
    ASSERT_EQ(rows->size(), 3u);
    for (const Row& row : *rows) ASSERT_EQ(row_number(row), 2 * expected++);
  }
  EXPECT_EQ(expected, kBatches * 3);
}

TEST(OrderedBatchWorkers, StopRequestsEndWaitingSubmitAndNext) {
  std::stop_source release;
  OrderedBatchWorkers pool(1, 1, [&release](std::size_t, std::vector<Row>&) {
    while (!release.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(pool.submit(numbered_rows(0, 1)));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(pool.submit(numbered_rows(1, 1), stop.get_token()));  // no room: one in flight
  EXPECT_FALSE(pool.next(stop.get_token()).has_value());             // the one is not done
  release.request_stop();
  pool.finish_input();
  auto rows = pool.next();
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(row_number(rows->front()), 0);
  EXPECT_FALSE(pool.next().has_value());
}

// Workers start only while submitted batches find none idle: one batch at a time
// is done by the first worker alone; batches held up in the work bring in more.
TEST(OrderedBatchWorkers, WorkersStartAsBatchesWait) {
  std::mutex mutex;
  std::set<std::size_t> workers;
  std::stop_source release;
  OrderedBatchWorkers pool(8, 8, [&](std::size_t worker, std::vector<Row>& rows) {
    {
      std::lock_guard lock(mutex);
      workers.insert(worker);
    }
    if (row_number(rows.front()) >= 100)
      while (!release.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  for (std::int64_t b = 0; b < 5; ++b) {
    ASSERT_TRUE(pool.submit(numbered_rows(b, 1)));
    ASSERT_EQ(row_number(pool.next()->front()), b);
  }
  EXPECT_EQ(workers, (std::set<std::size_t>{0}));
  for (std::int64_t b = 100; b < 103; ++b) ASSERT_TRUE(pool.submit(numbered_rows(b, 1)));
  for (int i = 0; i < 5000; ++i) {
    {
      std::lock_guard lock(mutex);
      if (workers.size() == 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  release.request_stop();
  pool.finish_input();
  for (std::int64_t b = 100; b < 103; ++b) ASSERT_EQ(row_number(pool.next()->front()), b);
  EXPECT_FALSE(pool.next().has_value());
  std::lock_guard lock(mutex);
  EXPECT_EQ(workers, (std::set<std::size_t>{0, 1, 2}));
}


// Pinned to a few cores (taskset, a container), a node counts those, not the
// machine's: with fewer than four it works on its own thread, or, where its thread
// waits on the workers, with one worker from two cores on; eight give four.
TEST(OrderedWorkerCount, FollowsTheCoresTheProcessMayRunOn) {
  test::PinnedCores cores;
  struct Case {
    std::size_t cores;
    std::size_t workers;      // ordered_worker_count, of at most 4
    std::size_t overlapping;  // overlapping_worker_count, of at most 4
  };
  for (const Case c : {Case{1, 0, 0}, Case{2, 0, 1}, Case{3, 0, 1}, Case{4, 2, 2}, Case{6, 3, 3}, Case{8, 4, 4}}) {
    if (c.cores > cores.available()) continue;
    ASSERT_TRUE(cores.pin(c.cores));
    EXPECT_EQ(usable_cores(), c.cores);
    EXPECT_EQ(ordered_worker_count(4), c.workers) << c.cores << " cores";
    EXPECT_EQ(overlapping_worker_count(4), c.overlapping) << c.cores << " cores";
  }
}

}  // namespace
}  // namespace kx
