// `engine_preview_node`: runs one transform, explode or file-source node on sample rows
// outside any plan and answers with the rows it emitted, up to a cap. The node
// runs the engine's own body for its kind, in a throw-away context whose run,
// lane and node ids and label are all "preview"; its run events go to the event
// bus like any node's.
//
// Each call owns everything it starts: a feeder thread for the sample rows and a
// thread for the node, which is stopped once the cap is reached. Any thread, any
// number of calls at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_reply.hpp"

namespace kx::cmd {

inline constexpr std::size_t kPreviewChannelRows = 1024;
inline constexpr std::size_t kPreviewDefaultRows = 100;
inline constexpr std::size_t kPreviewMaxRows = 10000;

// The sample rows are read in the tagged form ({"$kx_decimal": "<text>"} is an exact
// decimal) and the emitted rows are written in it (columns in row order), as the JSON
// text of the array, in a JSON string. A file source reads its files as its run does:
// the cap takes the first rows of the run's reading, across a glob's files.
// Errors, in this order: "invalid test rows: {}", "row {} is not a JSON object" (from
// 1), "invalid test variables: {}", "invalid node spec: {}", "preview not supported for
// node '{}'", then the node's own error text unchanged, or "preview interrupted: {}"
// when the node body threw.
CommandReply engine_preview_node(std::string node_type, std::string spec_json, std::string rows_json,
                                 std::optional<std::string> variables_json,
                                 std::optional<std::uint32_t> limit);

// `limit` (absent: 100) brought into 1..10000.
std::size_t preview_row_cap(std::optional<std::uint32_t> limit);

}  // namespace kx::cmd
