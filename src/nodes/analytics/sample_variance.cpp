/*
 * Computes the sample variance in two passes, the mean first: 2, 4, 6 give mean 4, squares 8 and
 * result 4.
 */
#include "nodes/analytics/sample_variance.hpp"

namespace kx {

std::optional<double> sample_variance(std::span<const double> numbers) {
  const std::size_t k = numbers.size();
  // Also keeps both divisors below above zero.
  if (k < 2) return std::nullopt;
  double sum = 0;
  for (double x : numbers) sum += x;
  const double mean = sum / static_cast<double>(k);
  double squares = 0;
  for (double x : numbers) squares += (x - mean) * (x - mean);
  return squares / static_cast<double>(k - 1);
}

}  // namespace kx
