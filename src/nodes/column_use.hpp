// Which columns of a node's output the nodes behind it read, worked out from the
// lane's plan before the first row. A source may then leave the other columns
// Null instead of building their values: nothing behind it can tell.
//
// Followed backwards through the nodes that pass rows on (filter, transform, join,
// window, union) to the nodes that read chosen fields only (aggregate, pivot, TMap, a
// file sink with chosen columns). Conservative by construction: a node kind, port or
// setting not understood here reads every column, and so does a node with a catch
// edge. A lane's error handler reads error rows only, not the rows a failing node
// read. Pure; safe from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "engine/plan/plan.hpp"

namespace kx {

// The names of `node_id`'s output columns some node behind it reads; nullopt when
// every column may be read.
std::optional<std::set<std::string>> columns_read_downstream(const LanePlan& lane, const std::string& node_id);

}  // namespace kx
