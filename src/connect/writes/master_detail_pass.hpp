// The row loop of a master sink outside any lane transaction: each row taken from the
// input as it arrives, its key resolved (identity map, insert-mode lookup, one-row write
// on the pool) and the row sent on at once with the key under the output field. Table
// preparation, Pre-SQL and Post-SQL are the caller's. Ends at the end of the input, when
// the output's receiver has gone (not an error), at the first failing step (its text),
// or on a stop ("the write was stopped"). Rows written before an early end stay written.
#pragma once

#include <expected>
#include <functional>
#include <stop_token>
#include <string>

#include "connect/pools/db_pools.hpp"
#include "connect/writes/master_detail_rows.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// Runs once, before the first row is resolved (`input_ended` false), or at the end of an
// empty input (`input_ended` true, the step decides whether the input ended normally);
// never after a stop. The deferred truncate step.
using BeforeFirstRow = std::function<std::expected<void, std::string>(bool input_ended)>;

// `output` null: no edge leaves the output port.
std::expected<MasterDetailCounts, std::string> master_detail_pass_rows(const NodeIdentity& node,
                                                                      const PoolHandle& pool,
                                                                      const SinkDbConfig& c, RowReceiver& input,
                                                                      const RowSender* output,
                                                                      WriteClock::time_point start,
                                                                      std::stop_token stop,
                                                                      const BeforeFirstRow& before_first = {});

}  // namespace kx
