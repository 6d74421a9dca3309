// The database sink's receive-and-flush loop and the write paths it drives. The loop
// collects write records into chunks of `batchSize`, flushes a chunk when it is full,
// when its flush deadline (counted from its first row) passes, and at the end of the
// input, and counts rows and chunks and publishes progress as the path stores each chunk
// (in input order; a path may store a chunk during a later call). A write path says where the
// chunks go: the plain path writes through the resource's pool; a lane transaction
// member or a master-detail writer supplies a path of its own.
//
// Runs on the node's own thread; a path is used by that thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "connect/pools/db_pools.hpp"
#include "connect/writes/sink_db_config.hpp"
#include "connect/writes/sink_row_loads.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"
#include "engine/json/json.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/db/sink_db_steps.hpp"

namespace kx {

// Why the input did not end normally (a stop, a lane abort, an upstream node that
// failed); none when it did. Asked only when a path needs to know.
using InputEndCheck = std::function<std::optional<std::string>()>;

// Told the counts of each chunk once it is stored, in input order.
using ChunkStored = std::function<void(const ChunkCounts&)>;

class SinkWritePath {
public:
  virtual ~SinkWritePath() = default;
  // Before the first row is read (table preparation, Pre-SQL).
  virtual std::expected<void, std::string> before_rows() = 0;
  // One chunk of write records in input order, with the rows they were made from; the
  // chunk may be stored after the call, by a later one.
  virtual std::expected<void, std::string> write(std::vector<Json> records, std::vector<Row>& rows,
                                                 const ChunkStored& stored) = 0;
  // Stores every chunk written so far (the input is idle).
  virtual std::expected<void, std::string> settle(const ChunkStored& stored) {
    (void)stored;
    return {};
  }
  // Chunks written and not yet stored.
  virtual bool unsettled() const { return false; }
  // After the input closed: the last chunk (maybe empty), then the closing steps.
  virtual std::expected<void, std::string> finish(std::vector<Json> records, std::vector<Row>& rows,
                                                  const InputEndCheck& ended_normally, const ChunkStored& stored) = 0;
  // The phase failed with `error` (after any step); called once.
  virtual void failed(const std::string& error) { (void)error; }
  // A path that makes the write records of a chunk from its rows itself, only where it
  // needs them, answers true: it is given no records.
  virtual bool makes_records() const { return false; }
};

struct SinkLoopStats {
  std::uint64_t rows_in = 0;
  std::uint64_t rows_out = 0;
  std::uint64_t rows_rejected = 0;  // skipped or failed rows, not written
  std::uint32_t chunks = 0;
};

struct SinkLoopInput {
  const NodeContext& ctx;
  const SinkDbConfig& config;
  RowReceiver& input;
  std::stop_token stop;
  ArmClock::time_point start;
};

// Why the input of the node did not end normally: a stop or lane abort first, then a node
// feeding the input that failed (waited for until it has ended); none when it did.
std::optional<std::string> sink_input_end_problem(const NodeContext& ctx, std::stop_token stop);

// Runs `path` over the whole input; the phase's error text on failure (already given to
// `path.failed`).
std::expected<SinkLoopStats, std::string> sink_db_chunk_loop(const SinkLoopInput& in, SinkWritePath& path);

// The path of a sink outside lane transactions and master-detail: table preparation and
// Pre-SQL first; in mode "truncate_insert" the table is emptied together with the first
// chunk, or at a normal end of an empty input, and never after an abnormal end.
// PostgreSQL's COPY loads run ahead: a chunk's load runs in a transaction of its own while
// the next chunk's loads on another connection, and a chunk is committed only once the
// one before it was; a chunk whose load fails rolls back the loads after it, goes to the
// row writer, and those loads follow it again.
class PooledWritePath : public SinkWritePath {
public:
  PooledWritePath(std::string node_id, PoolHandle handle, const SinkDbConfig& config, std::stop_token stop);
  ~PooledWritePath() override;
  std::expected<void, std::string> before_rows() override;
  std::expected<void, std::string> write(std::vector<Json> records, std::vector<Row>& rows,
                                         const ChunkStored& stored) override;
  std::expected<void, std::string> settle(const ChunkStored& stored) override;
  bool unsettled() const override { return !ahead_.empty(); }
  std::expected<void, std::string> finish(std::vector<Json> records, std::vector<Row>& rows,
                                          const InputEndCheck& ended_normally, const ChunkStored& stored) override;
  void failed(const std::string& error) override;
  bool makes_records() const override { return true; }

private:
  struct Ahead {  // a chunk whose load is open
    PgPool::Lease lease;
    std::vector<Row> rows;
  };
  std::vector<Json> records_of(const std::vector<Row>& rows) const;
  std::expected<bool, std::string> load_ahead(std::vector<Row>& rows, const ChunkStored& stored);
  std::expected<std::optional<PgPool::Lease>, std::string> store_oldest(const ChunkStored& stored);
  std::expected<void, std::string> by_row_writer(std::vector<Row>& rows, const ChunkStored& stored);

  std::string node_id_;
  PoolHandle handle_;
  const SinkDbConfig& config_;
  std::stop_token stop_;
  bool truncate_pending_;
  std::unique_ptr<SinkRowCopy> copy_;      // PostgreSQL's plain inserts
  std::unique_ptr<SinkRowInsert> insert_;  // MySQL's
  std::deque<Ahead> ahead_;                // oldest first
};

}  // namespace kx
