// Prefetching a row's memory before it is used. Rows move between threads, so their
// memory is rarely in the using core's cache: ask for a row's value array some rows
// ahead and for its text bytes a row later, once the array has arrived (reading it
// gives the text addresses).
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "engine/rows/row.hpp"

namespace kx {

enum class PrefetchFor : unsigned char { Reading, Writing };

template <PrefetchFor use>
inline void prefetch_row_values(const Row& row) {
  constexpr std::size_t kCacheLine = 64;
  const auto* bytes = reinterpret_cast<const char*>(row.values.data());
  const std::size_t size = row.values.size() * sizeof(Value);
  for (std::size_t at = 0; at < size; at += kCacheLine) __builtin_prefetch(bytes + at, use == PrefetchFor::Writing);
}

template <PrefetchFor use>
inline void prefetch_row_texts(const Row& row) {
  for (const Value& v : row.values) {
    if (const auto* s = std::get_if<std::string>(&v)) __builtin_prefetch(s->data(), use == PrefetchFor::Writing);
  }
}

}  // namespace kx
