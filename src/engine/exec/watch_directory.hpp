// Where a `dir_watcher` node looks: its directory from the static setting, from a
// field of its first incoming row, or from a lane variable. Pure; thread-safe.
#pragma once

#include <expected>
#include <string>

#include "engine/plan/node_spec.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace kx {

// "pathSource": "flow" (field "pathField" of `row`), "lane_var" (variable
// "laneVarName"), anything else the "directory" setting; the text trimmed and
// stripped of trailing "/". Errors: "the directory comes from the incoming flow, but
// no row arrived (field '{}')", "the directory comes from a lane variable, but no
// variable is selected", "lane variable '{}' is not set", "directory not configured".
std::expected<std::string, std::string> resolve_watch_directory(const NodeSpec& spec, const Variables& variables,
                                                                const Row* row);

}  // namespace kx
