// `engine_preview_lane`: the Preview of any node: a run of its lane up to that node
// on a sample (engine/exec/preview_run.hpp), with the plan the designer compiles for
// a run and the engine's own node bodies. Writing nodes record what they would write
// and write nothing; listeners and the lane's error handler have no sample.
//
// Blocking until the preview has ended; any worker thread, any number at once. A
// preview under a `runId` is stopped by `stop_run` with that id, as a run is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_reply.hpp"

namespace kx::cmd {

inline constexpr std::size_t kLanePreviewDefaultRows = 20;
inline constexpr std::size_t kLanePreviewMaxRows = 10000;
inline constexpr std::size_t kLanePreviewShownRows = 1000;

// `limit`: rows each source gives (absent: 20; kept in 1..10000). `ports_json`: the
// node's output ports as the designer draws them (an array of texts); `refusals_json`:
// node id → the compiler's refusal of that node. The answer is the JSON text, in a JSON
// string, of {"ports": [{"port", "rows" (tagged), "total"}], "inputs", "writes":
// {"targets", "rows", "total"} or null, "sources": [{"node_id", "label", "rows",
// "cut"}], "logs": [{"node_id", "level", "message"}], "error", "unavailable"}.
// Errors: "Invalid plan: {}", "invalid ports: {}", "invalid refusals: {}".
CommandReply engine_preview_lane(std::string plan_json, std::string node_id,
                                 std::optional<std::string> ports_json,
                                 std::optional<std::string> refusals_json, std::optional<std::uint32_t> limit,
                                 std::optional<std::string> run_id);

}  // namespace kx::cmd
