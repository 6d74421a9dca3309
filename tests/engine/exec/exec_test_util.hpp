// Small helpers of the executor tests: run ids of their own, numbered rows and a bounded wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx::test {

// A run id used by no other test of the process, so events and process-wide state of
// earlier (repeated or shuffled) tests never mix with this one's.
inline std::string unique_run_id(std::string_view topic) {
  static std::atomic<int> next{0};
  return std::string(topic) + "-" + std::to_string(next++);
}

inline Row numbered_row(std::int64_t i) {
  Row row = row_new();
  row_set(row, "i", Value(i));
  return row;
}

inline std::vector<Row> numbered_rows(std::int64_t from, std::int64_t count) {
  std::vector<Row> rows;
  for (std::int64_t i = 0; i < count; ++i) rows.push_back(numbered_row(from + i));
  return rows;
}

inline std::int64_t row_number(const Row& row) { return std::get<std::int64_t>(*row_get(row, "i")); }

// Polls `pred` until it holds or a generous bound passes; the result says which.
template <class Pred>
bool eventually(Pred pred) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kx::test
