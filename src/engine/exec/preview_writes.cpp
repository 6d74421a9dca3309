/*
 * Gathers the writes and distinct targets reported by a previewed node, until take hands them over
 * and starts empty again.
 */
#include "engine/exec/preview_writes.hpp"

#include <algorithm>
#include <utility>

namespace kx {

void PreviewWrites::target(std::string text) {
  std::lock_guard lock(mutex_);
  if (std::find(taken_.targets.begin(), taken_.targets.end(), text) == taken_.targets.end())
    taken_.targets.push_back(std::move(text));
}

void PreviewWrites::record(Row write) {
  std::lock_guard lock(mutex_);
  ++taken_.total;
  // With shown_ at 2, a third write raises total to 3 but its row is dropped.
  if (taken_.rows.size() < shown_) taken_.rows.push_back(std::move(write));
}

PreviewWrites::Taken PreviewWrites::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(taken_, Taken{});
}

}  // namespace kx
