#include "engine/rows/spent_rows.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>

#include "engine/rows/row_prefetch.hpp"

namespace kx {
namespace {

// Rows a producer takes at once into its stash.
constexpr std::size_t kStashRefill = 256;

struct SpentRows {
  std::mutex mutex;
  std::vector<Row> rows;
  std::atomic<std::uint64_t> taken{0};
  // rows.size(), written under the lock: producers see an empty pool without taking
  // the lock, as every producer does for each row it builds while none is given back.
  alignas(64) std::atomic<std::size_t> kept{0};
};

SpentRows& spent() {
  static SpentRows* pool = new SpentRows();  // never destroyed: threads may outlive static destruction
  return *pool;
}

}  // namespace

std::size_t give_back_rows(std::vector<Row>& rows) {
  SpentRows& pool = spent();
  std::size_t kept = 0;
  {
    std::lock_guard lock(pool.mutex);
    if (pool.rows.capacity() < kSpentRowsKept) pool.rows.reserve(kSpentRowsKept);
    const std::size_t n = std::min(rows.size(), kSpentRowsKept - pool.rows.size());
    kept = n;
    const auto first = rows.end() - static_cast<std::ptrdiff_t>(n);
    pool.rows.insert(pool.rows.end(), std::make_move_iterator(first), std::make_move_iterator(rows.end()));
    rows.erase(first, rows.end());
    pool.kept.store(pool.rows.size(), std::memory_order_relaxed);
  }
  rows.clear();  // what did not fit, freed outside the lock
  return kept;
}

std::size_t take_spent_rows(std::vector<Row>& into, std::size_t count) {
  SpentRows& pool = spent();
  if (pool.kept.load(std::memory_order_relaxed) == 0) return 0;
  std::lock_guard lock(pool.mutex);
  const std::size_t n = std::min(count, pool.rows.size());
  const auto first = pool.rows.end() - static_cast<std::ptrdiff_t>(n);
  into.insert(into.end(), std::make_move_iterator(first), std::make_move_iterator(pool.rows.end()));
  pool.rows.erase(first, pool.rows.end());
  pool.kept.store(pool.rows.size(), std::memory_order_relaxed);
  pool.taken.fetch_add(n, std::memory_order_relaxed);
  return n;
}

void reuse_spent_row(Row& row, std::vector<Row>& stash) {
  if (stash.empty()) {
    if (take_spent_rows(stash, kStashRefill) == 0) return;
    // The layouts' counts were last written on other cores, and other producers drop
    // rows of the same counts: dropping them here, one after another, takes each
    // count's line once instead of once per row while rows are built.
    for (Row& spent_row : stash) spent_row.schema = empty_schema();
  }
  row = std::move(stash.back());
  stash.pop_back();
  // The rows were last written on other cores: fetch the next rows' memory ahead.
  const std::size_t n = stash.size();
  if (n >= 1) prefetch_row_texts<PrefetchFor::Writing>(stash[n - 1]);
  if (n >= 2) prefetch_row_values<PrefetchFor::Writing>(stash[n - 2]);
}

void drop_spent_rows() {
  std::vector<Row> dropped;
  {
    SpentRows& pool = spent();
    std::lock_guard lock(pool.mutex);
    dropped.swap(pool.rows);
    pool.kept.store(0, std::memory_order_relaxed);
  }
}

std::uint64_t spent_rows_taken() { return spent().taken.load(std::memory_order_relaxed); }

std::size_t spent_rows_kept() {
  SpentRows& pool = spent();
  std::lock_guard lock(pool.mutex);
  return pool.rows.size();
}

}  // namespace kx
