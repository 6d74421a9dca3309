/*
 * Adds one to the calling thread's own counts, without locking.
 */
#include "engine/expr/arith_overflow.hpp"

namespace kx {

void note_int_overflow() { ++t_overflow_counts.ints; }
void note_decimal_overflow() { ++t_overflow_counts.decimals; }

}  // namespace kx
