// LaneAbort: lets any node of a lane run stop the whole lane. The first
// `lane_abort` records its reason and requests cancellation of every registered
// node task that has not finished, but the caller's own; later calls change
// nothing. A task registered after the abort is cancelled at once.
//
// Thread safety: shared by all node tasks of one lane run; every operation takes
// the one lock for its own step only and never waits for a task.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// What the lane needs of a node task: whether it has finished, and a way to ask it
// to stop. The task sets `finished` when it ends.
struct AbortHandle {
  std::stop_source stop;
  std::shared_ptr<const std::atomic<bool>> finished;

  bool is_finished() const { return finished && finished->load(); }
};

class LaneAbort {
public:
  void register_node_task(const std::string& node_id, AbortHandle handle);
  // The nodes whose tasks this call cut off (unsorted); empty after the first call.
  // `caller`, the node that stops the lane, is left to end by itself.
  std::vector<std::string> lane_abort(std::string_view reason, std::string_view caller = {});
  std::string lane_abort_reason() const;
  std::vector<std::string> lane_aborted_nodes() const;
  bool lane_is_aborted() const;

private:
  mutable std::mutex mutex_;
  bool aborted_ = false;
  std::string reason_;
  std::map<std::string, AbortHandle> running_;
  std::vector<std::string> aborted_nodes_;
};

std::shared_ptr<LaneAbort> lane_abort_new();

}  // namespace kx
