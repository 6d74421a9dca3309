// The database sink's master-detail phases. Outside a lane transaction each row is
// handled as it arrives on the resource's pool, between the table preparation with
// Pre-SQL (before the first row), the truncate step (with the first row, or at a normal
// end of an empty input) and Post-SQL. As a PostgreSQL member of a lane transaction the
// rows are handled in chunks of `batchSize` (or when `flushIntervalMs` has passed since a
// chunk's first row), each chunk under a savepoint named after the node on the group's
// connection, and a chunk's rows are sent on only once its savepoint is released; the
// member's outcome is reported to the group exactly once. Runs on the node's own thread.
#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "connect/pools/db_pools.hpp"
#include "connect/writes/master_detail_rows.hpp"
#include "connect/writes/sink_db_config.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

struct MasterDetailRun {
  const NodeContext& ctx;
  const SinkDbConfig& config;
  const PoolHandle& pool;
  RowReceiver& input;
  const RowSender* output;  // null: no edge leaves the output port
  std::stop_token stop;
  WriteClock::time_point start;
};

std::expected<MasterDetailCounts, std::string> sink_db_master_detail(const MasterDetailRun& run);
std::expected<MasterDetailCounts, std::string> sink_db_master_detail_tx(const MasterDetailRun& run,
                                                                        const std::string& tx_id);

}  // namespace kx
