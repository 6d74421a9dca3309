// The write path of a database sink at the end of a chain from a listener that keeps an
// intake ledger (intake_step_sinks), outside transactions and master-detail: each chunk
// goes in one transaction together with the marks of the journal entries its rows
// complete (intake_marks.hpp), and right after the commit those entries leave the
// journal. Before its first chunk the path reads the marks an earlier run left: the rows
// of entries the database already holds are not written again, and the entries go from
// the journal with the first chunk after them. So a kill anywhere writes each request
// once. Table preparation, Pre-SQL and Post-SQL run as on the plain path; in mode
// "truncate_insert" the marks of the journal go before the table is emptied.
//
// Runs on the node's own thread.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "connect/pools/db_pools.hpp"
#include "connect/writes/sink_db_config.hpp"
#include "engine/exec/node_context.hpp"
#include "nodes/db/sink_db_write.hpp"

namespace kx {

// True when a sink of these settings on this pool can keep its chunks' marks: no
// custom statement, no stored procedure call once per batch, not an ODBC database.
bool sink_keeps_intake_marks(const SinkDbConfig& c, const PoolHandle& handle);

std::unique_ptr<SinkWritePath> intake_write_path(const NodeContext& ctx, const SinkDbConfig& c,
                                                 const PoolHandle& handle, std::stop_token stop);

}  // namespace kx
