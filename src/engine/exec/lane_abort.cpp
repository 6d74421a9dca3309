/*
 * Collects the stop handles of running tasks and, on the first abort, empties that map and signals
 * what is still running. The flag and the map change under one lock, so a task registering during
 * an abort either is in the map taken or sees the flag.
 */
#include "engine/exec/lane_abort.hpp"

namespace kx {

void LaneAbort::register_node_task(const std::string& node_id, AbortHandle handle) {
  std::lock_guard lock(mutex_);
  if (aborted_) {
    handle.stop.request_stop();
    return;
  }
  running_.insert_or_assign(node_id, std::move(handle));
}

std::vector<std::string> LaneAbort::lane_abort(std::string_view reason, std::string_view caller) {
  std::lock_guard lock(mutex_);
  if (aborted_) return {};
  aborted_ = true;
  reason_ = std::string(reason);
  std::map<std::string, AbortHandle> taken;
  taken.swap(running_);
  std::vector<std::string> cut;
  for (auto& [node_id, handle] : taken) {
    if (handle.is_finished() || node_id == caller) continue;
    // Stop callbacks run on this thread with the lock held, so they must not call into this
    // object. A handle without a `finished` flag counts as running.
    handle.stop.request_stop();
    cut.push_back(node_id);
  }
  aborted_nodes_ = cut;
  return cut;
}

std::string LaneAbort::lane_abort_reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

std::vector<std::string> LaneAbort::lane_aborted_nodes() const {
  std::lock_guard lock(mutex_);
  return aborted_nodes_;
}

bool LaneAbort::lane_is_aborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

std::shared_ptr<LaneAbort> lane_abort_new() { return std::make_shared<LaneAbort>(); }

}  // namespace kx
