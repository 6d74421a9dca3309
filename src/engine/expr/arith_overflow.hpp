// Overflow of exact arithmetic. An Int result of + - * (or of a negation, a
// division, or the sum function) beyond 64 bits, and a Decimal result beyond its
// 96-bit magnitude, are Null rather than a wrong number. Each such result is
// counted on the thread that computed it, so that a node can tell how many of
// its rows met one (OverflowRows) and the explanation can mark the expression
// that made it. The counts are the calling thread's own: no locking, and a row
// evaluated on a worker thread is counted by that worker's OverflowRows.
#pragma once

#include <cstdint>

namespace kx {

struct OverflowCounts {
  std::uint64_t ints = 0;
  std::uint64_t decimals = 0;
};

inline thread_local OverflowCounts t_overflow_counts;

// The overflows computed on this thread so far (it never goes down).
inline std::uint64_t overflows_so_far() { return t_overflow_counts.ints + t_overflow_counts.decimals; }
inline const OverflowCounts& overflow_counts() { return t_overflow_counts; }

[[gnu::cold]] void note_int_overflow();
[[gnu::cold]] void note_decimal_overflow();

// The rows whose evaluation met an overflow: call row_begins before a row's
// expressions and row_ends after them, on the thread that evaluates them.
struct OverflowRows {
  std::uint64_t rows = 0;
  std::uint64_t mark = 0;

  void row_begins() { mark = overflows_so_far(); }
  void row_ends() { rows += overflows_so_far() != mark ? 1 : 0; }
};

}  // namespace kx
