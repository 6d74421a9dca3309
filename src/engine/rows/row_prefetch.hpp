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

#if defined(__x86_64__)
// Whether this processor has PREFETCHW; one without it gets read prefetches.
inline bool has_prefetchw() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("prfchw") != 0;
  }();
  return has;
}
#endif

// Asks for the line holding `p`, to read. Given as asm: GCC takes a C++ loop to end
// and __builtin_prefetch to have no effect, so it drops a loop that only prefetches.
inline void prefetch_to_read(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// Asks for the line holding `p` to own, so a write to it finds it there. A line
// fetched for reading must be fetched again from the cores sharing it before it is
// written, and GCC gives __builtin_prefetch's write hint only to targets naming it.
inline void prefetch_to_write(const void* p) {
#if defined(__x86_64__)
  if (has_prefetchw()) {
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
  } else {
    prefetch_to_read(p);
  }
#else
  __builtin_prefetch(p, 1);
#endif
}

template <PrefetchFor use>
inline void prefetch_line(const void* p) {
  if constexpr (use == PrefetchFor::Writing) {
    prefetch_to_write(p);
  } else {
    prefetch_to_read(p);
  }
}

template <PrefetchFor use>
inline void prefetch_row_values(const Row& row) {
  constexpr std::size_t kCacheLine = 64;
  const auto* bytes = reinterpret_cast<const char*>(row.values.data());
  const std::size_t size = row.values.size() * sizeof(Value);
  for (std::size_t at = 0; at < size; at += kCacheLine) prefetch_line<use>(bytes + at);
}

template <PrefetchFor use>
inline void prefetch_row_texts(const Row& row) {
  for (const Value& v : row.values) {
    if (const auto* s = std::get_if<std::string>(&v)) prefetch_line<use>(s->data());
  }
}

}  // namespace kx
