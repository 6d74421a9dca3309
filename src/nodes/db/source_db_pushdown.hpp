// The database source's pushdown step: when the plan gives the source the conditions of
// the filter that follows it, builds the query that lets the database apply them (a
// table query with a WHERE, or the query wrapped as a subquery) with its bind values,
// and tells the node's panel what was pushed or why nothing was. Never fails: every
// obstacle leaves the plain query. Runs on the node's own thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connect/sql/source_db_config.hpp"
#include "engine/exec/node_context.hpp"
#include "nodes/db/source_db_reading.hpp"

namespace kx {

struct PushedQuery {
  std::string sql;
  std::vector<Value> binds;
};

// Describes the run's query on a connection of the resource's pool.
using DescribeQuery = std::function<std::expected<std::vector<DescribedColumn>, std::string>()>;

std::optional<PushedQuery> source_db_pushdown(const NodeContext& ctx, const SourceDbConfig& config, const std::string& sql,
                                              const std::vector<Value>& binds, const DescribeQuery& describe);

}  // namespace kx
