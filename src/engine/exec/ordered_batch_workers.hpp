// OrderedBatchWorkers: a fixed set of worker threads that apply one function to
// batches of rows and hand the batches back in the order they were submitted, so a
// node body whose work on a row reads nothing but that row can spread its rows over
// several threads and still send them on in input order.
//
// At most `limit` batches are in flight (submitted and not yet taken back); submit
// waits for room. The work function gets the worker's index (0..workers-1), so each
// worker can keep its own state, and must not throw.
//
// Thread safety: submit and finish_input are called by one thread (the feeder) and
// next by one thread (the taker), which may be the feeder; destruction stops and
// joins the workers and must not race with those calls.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

class OrderedBatchWorkers {
public:
  using Work = std::function<void(std::size_t worker, std::vector<Row>& rows)>;

  OrderedBatchWorkers(std::size_t workers, std::size_t limit, Work work);
  OrderedBatchWorkers(const OrderedBatchWorkers&) = delete;
  OrderedBatchWorkers& operator=(const OrderedBatchWorkers&) = delete;
  ~OrderedBatchWorkers();

  // Queues a batch for work; false (batch dropped) on a stop request while waiting for room.
  bool submit(std::vector<Row> rows, std::stop_token stop = {});
  // No more batches will be submitted: next reports the end once all are taken.
  void finish_input();
  // The oldest submitted batch once its work is done; none at the end (input
  // finished and every batch taken) or on a stop request.
  std::optional<std::vector<Row>> next(std::stop_token stop = {});

private:
  struct Slot {
    std::vector<Row> rows;
    bool done = false;
  };
  void run_worker(std::size_t index);

  Work work_;
  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable_any to_workers_;  // a batch was submitted, or shutdown
  std::condition_variable_any to_taker_;    // the oldest batch is done, or input finished
  std::condition_variable_any to_feeder_;   // a batch was taken back
  std::deque<Slot> slots_;                  // in flight, oldest first
  std::uint64_t front_seq_ = 0;             // submission number of slots_.front()
  std::uint64_t claim_seq_ = 0;             // submission number of the next batch for a worker
  bool input_finished_ = false;
  bool shutdown_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kx
