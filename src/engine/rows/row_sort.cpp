#include "engine/rows/row_sort.hpp"

#include <cstddef>
#include <utility>

#include "engine/rows/compare_values.hpp"

namespace kx {

namespace {

constexpr std::size_t kInsertionSortMax = 20;

// Both sorts below only ever compare elements inside the range and move indices
// by explicit bounds, so an inconsistent comparison changes the order, never the
// set of rows or the termination.
template <class Less>
void insertion_sort(std::size_t* first, std::size_t* last, Less& less) {
  for (std::size_t* i = first + 1; i < last; ++i) {
    const std::size_t x = *i;
    std::size_t* j = i;
    while (j > first && less(x, *(j - 1))) {
      *j = *(j - 1);
      --j;
    }
    *j = x;
  }
}

template <class Less>
void merge_sort(std::size_t* first, std::size_t* last, std::size_t* buffer, Less& less) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  if (n <= kInsertionSortMax) {
    insertion_sort(first, last, less);
    return;
  }
  std::size_t* mid = first + n / 2;
  merge_sort(first, mid, buffer, less);
  merge_sort(mid, last, buffer, less);
  if (!less(*mid, *(mid - 1))) return;  // already in order

  std::size_t* out = buffer;
  std::size_t* i = first;
  std::size_t* j = mid;
  while (i < mid && j < last) {
    // Take from the right only when strictly before: equal rows keep their order.
    if (less(*j, *i)) *out++ = *j++;
    else *out++ = *i++;
  }
  while (i < mid) *out++ = *i++;
  while (j < last) *out++ = *j++;
  for (std::size_t k = 0; k < n; ++k) first[k] = buffer[k];
}

}  // namespace

bool row_sort_less(std::span<const SortKey> keys, const Row& a, const Row& b) {
  for (const SortKey& key : keys) {
    const auto c = compare_values(row_get(a, key.field), row_get(b, key.field));
    if (c != 0) return key.descending ? c > 0 : c < 0;
  }
  return false;
}

void sort_rows(std::vector<Row>& rows, std::span<const SortKey> keys) {
  const std::size_t n = rows.size();
  if (keys.empty() || n < 2) return;

  // The rows do not change while they are sorted, so each row's key fields are
  // looked up and read as numbers once; the comparisons then give exactly
  // row_sort_less's answers.
  const std::size_t k = keys.size();
  std::vector<ComparedValue> fields(n * k);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < k; ++j) fields[i * k + j] = compared_value(row_get(rows[i], keys[j].field));
  }
  auto less = [&](std::size_t a, std::size_t b) {
    const ComparedValue* fa = &fields[a * k];
    const ComparedValue* fb = &fields[b * k];
    for (std::size_t j = 0; j < k; ++j) {
      const auto c = compare_values(fa[j], fb[j]);
      if (c != 0) return keys[j].descending ? c > 0 : c < 0;
    }
    return false;
  };

  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  if (n <= kInsertionSortMax) {
    insertion_sort(order.data(), order.data() + n, less);
  } else {
    std::vector<std::size_t> buffer(n);
    merge_sort(order.data(), order.data() + n, buffer.data(), less);
  }

  std::vector<Row> sorted;
  sorted.reserve(n);
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

}  // namespace kx
