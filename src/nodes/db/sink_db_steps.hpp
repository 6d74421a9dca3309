// The database sink's steps on the resource's pool: the chunk write through the row
// writer of the pool's dialect, the labelled statement runner (Pre-SQL, Post-SQL, DDL),
// the truncate step, the table preparation (DROP and CREATE per dialect, with an
// existence probe on ODBC), and the wait for input rows with the chunk's flush deadline.
// Every call blocks the calling thread (the node's own); a stop of `stop` cancels the
// running statement where the writer can, and ends the step with its text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connect/pools/db_pools.hpp"
#include "connect/writes/row_writers.hpp"
#include "connect/writes/sink_db_config.hpp"
#include "engine/exec/row_channel.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct ChunkCounts {
  std::uint64_t written = 0;
  std::uint64_t errors = 0;
  std::uint64_t skipped = 0;  // refused rows passed over under "skip"
};

// The write request of one chunk of write records (input order) in `mode`: a stored
// procedure called once per batch gets the chunk as one call.
DbWriteRequest sink_chunk_request(const SinkDbConfig& c, std::vector<Json> rows, std::string_view mode);
// The counts of a chunk of `given` records: a stored procedure called once per batch wrote
// all of them or none.
ChunkCounts sink_chunk_counts(const SinkDbConfig& c, const DbWriteResult& result, std::size_t given);

// One chunk of write records (input order) in `mode`; the writer's text unchanged on failure.
// With a stored procedure called once per batch the chunk is one call: all rows or none.
std::expected<ChunkCounts, std::string> write_chunk(const PoolHandle& handle, const SinkDbConfig& c,
                                                    std::vector<Json> rows, std::string_view mode,
                                                    std::stop_token stop = {});

// The same chunk and then `after` committed in one transaction, all or nothing
// (PostgreSQL, MySQL and SQLite pools; ODBC has no such write).
std::expected<ChunkCounts, std::string> write_chunk_committed(const PoolHandle& handle, const SinkDbConfig& c,
                                                              std::vector<Json> rows, std::string_view mode,
                                                              const std::vector<ChunkStatement>& after,
                                                              std::stop_token stop = {});

// Runs the script statement by statement, each on a connection of its own with automatic
// commit; the first failure ends it with "{label} failed: {error}". A blank script runs nothing.
std::expected<void, std::string> sink_db_run_statements(const PoolHandle& handle, std::string_view script,
                                                        std::string_view label, std::stop_token stop = {});

// In mode "truncate_insert" the writer's emptying statement alone; otherwise nothing.
std::expected<void, std::string> sink_db_truncate_step(const PoolHandle& handle, const SinkDbConfig& c,
                                                       std::stop_token stop = {});

// createIfNotExists / dropAndCreate before the first row.
std::expected<void, std::string> prepare_sink_table(const PoolHandle& handle, const SinkDbConfig& c,
                                                    std::stop_token stop = {});

enum class RecvOutcome : unsigned char { Received, DeadlineReached, InputClosed };

// Up to `max` rows appended to `out`; waits no later than `deadline` when one is set.
// A stop request gives InputClosed: the caller tells the two apart by the token.
RecvOutcome sink_db_recv_rows(RowReceiver& input, std::optional<std::chrono::steady_clock::time_point> deadline,
                              std::vector<Row>& out, std::size_t max, std::stop_token stop = {});

}  // namespace kx
