// OrderedWorkers: a set of worker threads that apply one function to
// batches and hand the batches back in the order they were submitted, so a node
// body whose work on a row reads nothing but that row can spread its rows over
// several threads and still send them on in input order. OrderedBatchWorkers is
// the form over plain row lists; a batch type may carry per-row results as well.
// RowFeeder supplies a pool from a row channel.
//
// The pool starts with one worker and adds one, up to `workers`, whenever a submitted
// batch finds no idle worker. At most `limit` batches are in flight (submitted and not
// yet taken back); submit waits for room. The work function gets the worker's index (0..workers-1), so each
// worker can keep its own state, and must not throw.
//
// Thread safety: submit and finish_input are called by one thread (the feeder) and
// next by one thread (the taker), which may be the feeder; destruction stops and
// joins the workers and must not race with those calls.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/exec/either_stop.hpp"
#include "engine/exec/row_channel.hpp"
#include "engine/exec/stop_wait.hpp"
#include "engine/rows/row.hpp"
#include "platform/usable_cores.hpp"

namespace kx {

template <typename Batch>
class OrderedWorkers {
public:
  using Work = std::function<void(std::size_t worker, Batch& batch)>;

  OrderedWorkers(std::size_t workers, std::size_t limit, Work work)
      : work_(std::move(work)), limit_(std::max<std::size_t>(limit, 1)), most_(std::max<std::size_t>(workers, 1)) {
    threads_.reserve(most_);
    start_worker();
  }
  OrderedWorkers(const OrderedWorkers&) = delete;
  OrderedWorkers& operator=(const OrderedWorkers&) = delete;
  ~OrderedWorkers() {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    to_workers_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Queues a batch for work; false (batch dropped) on a stop request while waiting for room.
  bool submit(Batch batch, std::stop_token stop = {}) {
    bool more_workers = false;
    {
      StopWake wake(mutex_, to_feeder_);
      std::unique_lock lock(mutex_);
      if (!wait_unless_stopped(to_feeder_, lock, wake, stop, [&] { return slots_.size() < limit_; })) return false;
      slots_.push_back(Slot{std::move(batch), false});
      more_workers = idle_ < front_seq_ + slots_.size() - claim_seq_ && threads_.size() < most_;
    }
    to_workers_.notify_one();
    // A worker more only when the batches waiting outnumber the idle workers: a short
    // input does not pay for starting (and ending) threads it has no work for.
    if (more_workers) start_worker();
    return true;
  }

  // No more batches will be submitted: next reports the end once all are taken.
  void finish_input() {
    {
      std::lock_guard lock(mutex_);
      input_finished_ = true;
    }
    to_taker_.notify_all();
  }

  // The oldest submitted batch once its work is done; none at the end (input
  // finished and every batch taken) or on a stop request.
  std::optional<Batch> next(std::stop_token stop = {}) {
    Batch batch;
    {
      StopWake wake(mutex_, to_taker_);
      std::unique_lock lock(mutex_);
      const bool ready = wait_unless_stopped(to_taker_, lock, wake, stop, [&] {
        return (!slots_.empty() && slots_.front().done) || (slots_.empty() && input_finished_);
      });
      if (!ready || slots_.empty()) return std::nullopt;
      batch = std::move(slots_.front().batch);
      slots_.pop_front();
      ++front_seq_;
    }
    to_feeder_.notify_one();
    return batch;
  }

private:
  struct Slot {
    Batch batch;
    bool done = false;
  };

  // The first worker starts with the pool (a failure throws from the constructor); a
  // later one that cannot start leaves the work to those that run. A worker counts as
  // idle from its start.
  void start_worker() {
    const std::size_t index = threads_.size();
    {
      std::lock_guard lock(mutex_);
      ++idle_;
    }
    try {
      threads_.emplace_back([this, index] { run_worker(index); });
    } catch (const std::system_error&) {
      std::lock_guard lock(mutex_);
      --idle_;
      if (index == 0) throw;
    }
  }

  void run_worker(std::size_t index) {
    std::unique_lock lock(mutex_);
    while (true) {
      to_workers_.wait(lock, [&] { return shutdown_ || claim_seq_ < front_seq_ + slots_.size(); });
      --idle_;
      if (shutdown_) return;
      // A slot leaves the front only when done, so `seq` stays at or after the front.
      const std::uint64_t seq = claim_seq_++;
      Batch batch = std::move(slots_[seq - front_seq_].batch);
      lock.unlock();
      work_(index, batch);
      lock.lock();
      Slot& slot = slots_[seq - front_seq_];
      slot.batch = std::move(batch);
      slot.done = true;
      ++idle_;
      if (seq == front_seq_) {
        // Woken outside the lock, so the taker does not wake only to wait for it.
        lock.unlock();
        to_taker_.notify_one();
        lock.lock();
      }
    }
  }

  Work work_;
  std::size_t limit_;
  std::size_t most_;  // workers at the most
  std::mutex mutex_;
  std::condition_variable to_workers_;  // a batch was submitted, or shutdown
  std::condition_variable to_taker_;    // the oldest batch is done, or input finished
  std::condition_variable to_feeder_;   // a batch was taken back
  std::deque<Slot> slots_;                  // in flight, oldest first
  std::uint64_t front_seq_ = 0;             // submission number of slots_.front()
  std::uint64_t claim_seq_ = 0;             // submission number of the next batch for a worker
  bool input_finished_ = false;
  bool shutdown_ = false;
  std::size_t idle_ = 0;              // workers waiting for a batch
  std::vector<std::thread> threads_;  // started so far; touched by the feeder and the destructor
};

using OrderedBatchWorkers = OrderedWorkers<std::vector<Row>>;

// Keeps `pool` supplied from `input` on a thread of its own: all the rows queued at
// a time go as one batch, made by `make_batch` (small batches cost more in
// hand-offs than they spread), and the pool's input is finished at the end of the
// stream. Feeding stops on a request of `cancel` and when the feeder is dropped,
// which joins its thread; drop it before the pool.
template <typename Batch>
class RowFeeder {
public:
  template <typename MakeBatch>
  RowFeeder(RowReceiver& input, OrderedWorkers<Batch>& pool, std::stop_token cancel, MakeBatch make_batch)
      : feeding_(std::move(cancel), dropped_.get_token()),
        thread_([&input, &pool, this, make_batch = std::move(make_batch)] {
          std::vector<Row> inbox;
          while (input.recv_many(inbox, kRowChannelCapacity, feeding_.token()) > 0) {
            if (!pool.submit(make_batch(std::move(inbox)), feeding_.token())) break;
            inbox = {};
          }
          pool.finish_input();
        }) {}
  RowFeeder(const RowFeeder&) = delete;
  RowFeeder& operator=(const RowFeeder&) = delete;
  ~RowFeeder() { dropped_.request_stop(); }  // the thread ends before it is joined

private:
  std::stop_source dropped_;
  EitherStop feeding_;   // cancel or dropped
  std::jthread thread_;  // last: joined first
};

// How a node body whose rows may go to workers chooses: at most `workers` of them, and
// only once its work on the first `timed_rows` rows, timed on its own thread, took at
// least `pays_from_per_row` a row. A batch's trip to a worker and back costs two
// hand-offs between threads and the rows' memory moving between cores, which only pays
// where a row's work is long enough that one thread would hold the lane back. A
// product and an upper-case of 1M rows times at 300-550 ns a row, and workers halve
// its lane's time on 4 and 8 cores; a plain comparison times at about 100 ns.
struct WorkerTuning {
  std::size_t workers = 0;
  std::uint64_t timed_rows = 8192;
  std::chrono::nanoseconds pays_from_per_row{250};
};

// The timing of a node's first rows under a WorkerTuning.
class WorkerPayoff {
public:
  explicit WorkerPayoff(const WorkerTuning& tuning) : tuning_(tuning) {}

  // Counts the work of `rows` rows that took `spent`.
  void add(std::uint64_t rows, std::chrono::steady_clock::duration spent) {
    rows_ += rows;
    spent_ += spent;
  }
  // Still timing: workers are possible and too few rows were timed.
  bool timing() const { return tuning_.workers > 0 && rows_ < tuning_.timed_rows; }
  bool workers_pay() const {
    return tuning_.workers > 0 && rows_ >= tuning_.timed_rows &&
           spent_ >= tuning_.pays_from_per_row * static_cast<std::int64_t>(rows_);
  }

private:
  WorkerTuning tuning_;
  std::uint64_t rows_ = 0;
  std::chrono::steady_clock::duration spent_{0};
};

// Workers for a node body on this machine: up to `most`, half the cores the process
// may run on; 0 (work on the node's own thread) with fewer than 4 of them.
inline std::size_t ordered_worker_count(std::size_t most) {
  const unsigned cores = usable_cores();
  return cores >= 4 ? std::min<std::size_t>(most, cores / 2) : 0;
}

// Workers for a node whose own thread waits while they work (the join's taker, the
// window's sender, the aggregate's feeder): as ordered_worker_count, but one with two
// or three cores, so the node's thread and the worker overlap.
inline std::size_t overlapping_worker_count(std::size_t most) {
  const unsigned cores = usable_cores();
  return cores >= 4 ? ordered_worker_count(most) : cores >= 2 ? std::min<std::size_t>(most, 1) : 0;
}

}  // namespace kx
