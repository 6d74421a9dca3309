// What the database source's row readers share: the query and its bind values, the
// output, the run's counters, the progress rule (every 1000 rows or 500 ms), the
// described result columns and the first-row guard. Used on the node's own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connect/results/described_columns.hpp"
#include "engine/exec/node_context.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/values/value.hpp"

namespace kx {

struct SourceReadRun {
  const NodeContext& ctx;
  const RowSender& output;
  std::uint64_t query_timeout = 0;  // seconds to the first row; 0 for none
  ArmClock::time_point start;
  ArmClock::time_point progress;
  std::uint64_t rows = 0;
};

// Counts one sent row and publishes progress when due.
void source_row_sent(SourceReadRun& run);
// NodeCompleted with the rows sent; the stats returned by the node.
NodeStats source_read_completed(const SourceReadRun& run);

std::string first_row_timeout_text(std::uint64_t seconds);
std::string parameter_count_text(std::size_t takes, std::size_t given);

// Calls `interrupt` from a thread of its own when the first row has not come within
// `seconds` (0: never). Later rows wait unbounded.
class FirstRowGuard {
public:
  FirstRowGuard(std::uint64_t seconds, std::function<void()> interrupt);
  FirstRowGuard(const FirstRowGuard&) = delete;
  FirstRowGuard& operator=(const FirstRowGuard&) = delete;
  ~FirstRowGuard() { disarm(); }
  // Called at the first row, the end or an error.
  void disarm();
  // Disarms and tells whether the time-out fired.
  bool fired();

private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::atomic<bool> fired_ = false;
  std::jthread thread_;
};

}  // namespace kx
