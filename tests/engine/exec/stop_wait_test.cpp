#include "engine/exec/stop_wait.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/exec/ordered_batch_workers.hpp"
#include "engine/exec/row_channel.hpp"
#include "exec_test_util.hpp"

namespace kx {
namespace stop_wait_test {

using test::numbered_rows;

// One kind of wait that only a stop request ends: `wait` blocks with the token and
// returns whether it ended as a stopped wait does.
struct StoppedWait {
  std::string name;
  std::function<bool(std::stop_token)> wait;
};

// A stop requested at any moment (before the wait starts, while it checks its
// condition, or while it sleeps) ends every kind of wait: a lost wake-up leaves the
// waiting thread blocked, which the bounded wait below reports.
TEST(StopWait, AStopAtAnyMomentEndsEveryKindOfWait) {
  auto [held_tx, empty_rx] = row_channel(4);  // never sent to: receives wait for rows
  auto [full_tx, full_rx] = row_channel(2);   // full: sends wait for room
  ASSERT_EQ(send_rows(full_tx, numbered_rows(0, 2)), SendStatus::Sent);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  OrderedBatchWorkers pool(1, 1, [](std::size_t, std::vector<Row>&) {});
  const std::vector<StoppedWait> waits = {
      {"recv", [&](std::stop_token stop) { return !empty_rx.recv(stop).has_value(); }},
      {"recv_many",
       [&](std::stop_token stop) {
         std::vector<Row> out;
         return empty_rx.recv_many(out, 10, stop) == 0;
       }},
      {"recv_many_until",
       [&](std::stop_token stop) {
         std::vector<Row> out;
         return empty_rx.recv_many_until(out, 10, deadline, stop) == 0;
       }},
      {"send",
       [&](std::stop_token stop) {
         return send_rows(full_tx, numbered_rows(5, 1), stop) == SendStatus::Cancelled;
       }},
      {"wait_any_ready",
       [&](std::stop_token stop) {
         RowReceiver* one[] = {&empty_rx};
         return !wait_any_ready(one, stop).has_value();
       }},
      {"next of a pool without batches", [&](std::stop_token stop) { return !pool.next(stop).has_value(); }},
  };
  // Ends every wait for good, so that a waiter left blocked does not hang the test.
  const auto release_all = [&] {
    empty_rx.close_handle().close();
    full_rx.close_handle().close();
    pool.finish_input();
  };
  for (const StoppedWait& w : waits) {
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE(w.name + " round " + std::to_string(round));
      std::stop_source stop;
      auto waiting = std::async(std::launch::async, [&] { return w.wait(stop.get_token()); });
      // From no delay at all to a few microseconds: the stop lands before, during and
      // after the waiter goes to sleep.
      const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 30);
      while (std::chrono::steady_clock::now() < spin_until) {
      }
      stop.request_stop();
      if (waiting.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        release_all();
        FAIL() << "the stop request did not end the wait";
      }
      EXPECT_TRUE(waiting.get());
    }
  }
}

}  // namespace stop_wait_test
}  // namespace kx
