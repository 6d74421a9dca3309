// The sample variance of a list of numbers, as the aggregate and window nodes
// compute it. A pure function.
#pragma once

#include <optional>
#include <span>

namespace kx {

// Σ(x − m)² ÷ (k − 1) over the k numbers, m their mean (added in order, divided
// by k); none when k < 2.
std::optional<double> sample_variance(std::span<const double> numbers);

}  // namespace kx
