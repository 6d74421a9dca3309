// What a lane runner needs from outside the executor: the node dispatcher, the
// check of an FTP listening trigger and steps before the run's lanes start and after they end. The engine's real services come from the node
// kinds; tests pass their own. Both members are called from lane threads and must
// be safe to call from several lanes at once.
#pragma once

#include <any>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "engine/exec/node_context.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

// The files one FTP check found ready, kept opaque to the executor.
struct FtpReadyFiles {
  std::size_t count = 0;
  // Stores the files under a watch key for the source node of the next session
  // to take (a list stored earlier under the key is discarded).
  std::function<void(const std::string& watch_key)> hand_over;
};

// One check of an FTP listening trigger: node id, the node's settings envelope and
// the trigger's listing memory (empty at the first check; the check keeps there
// whatever it needs between checks, and only one check at a time uses it).
// Returns the ready files (count 0: nothing to do) or the failure text.
using FtpTriggerCheck = std::function<std::expected<FtpReadyFiles, std::string>(
    const std::string& node_id, const NodeSpec& spec, std::any& listing_memory)>;

// Called once on the run's thread before its lanes start, with the run's lanes.
using RunStartStep = std::function<void(const std::vector<LanePlan>& lanes)>;

// Called once on the run's thread after every lane has ended, before the run's end
// is published.
using RunEndStep = std::function<void()>;

struct LaneServices {
  NodeDispatcher dispatch;
  FtpTriggerCheck ftp_check;  // empty: every check fails with "FTP check not available"
  RunStartStep before_run;    // empty: nothing
  RunEndStep after_run;       // empty: nothing
};

}  // namespace kx
