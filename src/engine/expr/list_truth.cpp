/*
 * Folds is_truthy over a list of values; an empty list is all truthy but not any truthy.
 */
#include "engine/expr/list_truth.hpp"

namespace kx {

bool all_truthy(std::span<const Value> values) {
  for (const Value& v : values)
    if (!is_truthy(v)) return false;
  return true;
}

bool any_truthy(std::span<const Value> values) {
  for (const Value& v : values)
    if (is_truthy(v)) return true;
  return false;
}

}  // namespace kx
