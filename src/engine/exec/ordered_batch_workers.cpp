/*
 * Runs batches on several threads while handing them back in submission order. submit appends a
 * slot, a worker claims the oldest unclaimed one by its submission number and works on it
 * unlocked, and next takes slots from the front only. One mutex guards the slots and both
 * counters.
 */
#include "engine/exec/ordered_batch_workers.hpp"

#include <algorithm>
#include <utility>

namespace kx {

OrderedBatchWorkers::OrderedBatchWorkers(std::size_t workers, std::size_t limit, Work work)
    : work_(std::move(work)), limit_(std::max<std::size_t>(limit, 1)) {
  threads_.reserve(workers);
  for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) threads_.emplace_back([this, i] { run_worker(i); });
}

OrderedBatchWorkers::~OrderedBatchWorkers() {
  {
    // Set under the mutex, so a worker that has just checked its wait condition cannot miss the
    // wake-up. Batches not yet claimed are dropped.
    std::lock_guard lock(mutex_);
    shutdown_ = true;
  }
  to_workers_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool OrderedBatchWorkers::submit(std::vector<Row> rows, std::stop_token stop) {
  {
    std::unique_lock lock(mutex_);
    if (!to_feeder_.wait(lock, stop, [&] { return slots_.size() < limit_; })) return false;
    slots_.push_back(Slot{std::move(rows), false});
  }
  to_workers_.notify_one();
  return true;
}

void OrderedBatchWorkers::finish_input() {
  {
    std::lock_guard lock(mutex_);
    input_finished_ = true;
  }
  to_taker_.notify_all();
}

std::optional<std::vector<Row>> OrderedBatchWorkers::next(std::stop_token stop) {
  std::vector<Row> rows;
  {
    std::unique_lock lock(mutex_);
    const bool ready = to_taker_.wait(lock, stop, [&] {
      return (!slots_.empty() && slots_.front().done) || (slots_.empty() && input_finished_);
    });
    if (!ready || slots_.empty()) return std::nullopt;
    rows = std::move(slots_.front().rows);
    slots_.pop_front();
    ++front_seq_;
  }
  to_feeder_.notify_one();
  return rows;
}

void OrderedBatchWorkers::run_worker(std::size_t index) {
  std::unique_lock lock(mutex_);
  while (true) {
    // Submission numbers in flight run from front_seq_ up to front_seq_ + slots_.size(). With
    // front 5 and 3 slots, a claim_seq_ of 7 still has batch 7 to take, and 8 means waiting.
    to_workers_.wait(lock, [&] { return shutdown_ || claim_seq_ < front_seq_ + slots_.size(); });
    if (shutdown_) return;
    // A slot leaves the front only when done, so `seq` stays at or after the front.
    const std::uint64_t seq = claim_seq_++;
    std::vector<Row> rows = std::move(slots_[seq - front_seq_].rows);
    lock.unlock();
    work_(index, rows);
    lock.lock();
    // Looked up again because next may have popped slots while the lock was released: batch 7 sits
    // at index 2 with front 5, but at index 0 once front is 7.
    Slot& slot = slots_[seq - front_seq_];
    slot.rows = std::move(rows);
    slot.done = true;
    // A batch done out of turn wakes nobody; the taker finds its done flag when it reaches that
    // slot.
    if (seq == front_seq_) to_taker_.notify_one();
  }
}

}  // namespace kx
