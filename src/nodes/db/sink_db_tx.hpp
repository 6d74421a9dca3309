// The write paths of a database sink that is a member of a lane transaction: the node
// joins its group before the first row and writes every chunk on the group's connection
// for its resource; nothing it writes is committed before the lane ends and the group
// decides. PostgreSQL: table preparation, Pre-SQL and truncate inside the transaction,
// each chunk under a savepoint named after the node. ODBC: table preparation outside the
// transaction on a connection of its own, then Pre-SQL and the DELETE of truncate_insert
// inside it, chunks without savepoints. The member reports its end to the group exactly
// once: failed after any error, or when its input did not end normally (a stop, a lane
// abort, a failed upstream node), so that a partial input is never committed.
//
// Runs on the node's own thread.
#pragma once

#include <expected>
#include <memory>
#include <stop_token>
#include <string>

#include "connect/pools/db_pools.hpp"
#include "connect/writes/sink_db_config.hpp"
#include "engine/exec/node_context.hpp"
#include "nodes/db/sink_db_write.hpp"

namespace kx {

// The member path for the pool's kind: PostgreSQL or ODBC; "transactions: unsupported
// database for this path" for any other pool.
std::expected<std::unique_ptr<SinkWritePath>, std::string> sink_tx_write_path(const NodeContext& ctx,
                                                                              const SinkDbConfig& config,
                                                                              const PoolHandle& handle,
                                                                              std::stop_token stop);

}  // namespace kx
