// The body of one lane task: runs the lane once, or — when the lane listens to a
// directory watch or an FTP listening source — runs it again as a session for every
// trigger until the run is stopped, a session fails or the watch ends.
//
// Blocking; each lane runs on its own thread. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/exec/bridge_channel.hpp"
#include "engine/exec/lane_executor.hpp"
#include "engine/exec/lane_services.hpp"
#include "engine/exec/stop_signal.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

// Who a trigger lane's log lines and events speak for.
struct LaneTriggerContext {
  std::string run_id;
  std::string lane_id;
  std::string node_id;
  std::string label;
};

// One NodeLog of the trigger node: the given level, no row number, target "panel".
void lane_log(const LaneTriggerContext& ctx, std::string_view level, std::string message);

// The FTP trigger's "pollInterval" in seconds: 30 when missing or unreadable, at least 5.
std::uint64_t read_ftp_poll_interval(const NodeSpec& spec);

// How long one second of the FTP poll interval lasts; shortened only in tests.
struct LaneRunnerPacing {
  std::chrono::milliseconds poll_second{1000};
};

LaneOutcome run_lane(LanePlan lane, std::string run_id, StopSignal stop, BridgeSenders senders,
                     BridgeReceivers receivers, const LaneServices& services, LaneRunnerPacing pacing = {});

}  // namespace kx
