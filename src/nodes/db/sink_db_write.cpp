#include "nodes/db/sink_db_write.hpp"

#include <algorithm>
#include <deque>

#include <fmt/format.h>

#include "connect/writes/row_writer.hpp"
#include "connect/writes/sink_db_request.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/diagnostics.hpp"
#include "engine/exec/node_events.hpp"
#include "nodes/arm_clock.hpp"

namespace kx {
namespace {

using SteadyClock = std::chrono::steady_clock;

// With chunks written and not yet stored, an input idle this long has them stored first.
constexpr auto kSettleAfter = std::chrono::milliseconds(5);

class ChunkLoop {
public:
  ChunkLoop(const SinkLoopInput& in, SinkWritePath& path)
      : in_(in), path_(path), batch_(std::max<std::uint64_t>(in.config.batchSize, 1)),
        makes_records_(path.makes_records()), last_report_(SteadyClock::now()),
        stored_([this](const ChunkCounts& counts) { stored(counts); }) {
    if (!makes_records_) records_.reserve(batch_);
  }

  std::expected<SinkLoopStats, std::string> run() {
    if (auto ok = path_.before_rows(); !ok) return fail(ok.error());
    std::vector<Row> received;
    for (;;) {
      received.clear();
      const std::size_t room = batch_ - rows_.size();
      RecvOutcome got;
      if (path_.unsettled()) {
        auto until = SteadyClock::now() + kSettleAfter;
        if (deadline_ && *deadline_ < until) until = *deadline_;
        got = sink_db_recv_rows(in_.input, until, received, room, in_.stop);
        if (got == RecvOutcome::DeadlineReached && !(deadline_ && SteadyClock::now() >= *deadline_)) {
          if (auto ok = path_.settle(stored_); !ok) return fail(ok.error());
          continue;
        }
      } else {
        got = sink_db_recv_rows(in_.input, deadline_, received, room, in_.stop);
      }
      if (in_.stop.stop_requested()) return fail(kWriteStopped);
      if (got == RecvOutcome::InputClosed) break;
      if (got == RecvOutcome::DeadlineReached) {
        if (auto ok = flush(); !ok) return fail(ok.error());
        continue;
      }
      if (rows_.empty() && in_.config.flushIntervalMs != 0)
        deadline_ = SteadyClock::now() + std::chrono::milliseconds(in_.config.flushIntervalMs);
      stats_.rows_in += received.size();
      for (Row& row : received) {
        if (!makes_records_) records_.push_back(sink_db_row_object(in_.config, row));
        rows_.push_back(std::move(row));
      }
      if (rows_.size() >= batch_)
        if (auto ok = flush(); !ok) return fail(ok.error());
    }
    if (!rows_.empty()) written_.push_back({stats_.rows_in, false});
    auto last = path_.finish(std::move(records_), rows_, [this] { return sink_input_end_problem(in_.ctx, in_.stop); },
                             stored_);
    if (!last) return fail(last.error());
    if (stats_.rows_in > 0 && stats_.rows_out == 0)
      diag_line(fmt::format("[sink_db][WARN] {}: {} rows received, 0 written (onConstraintError={}) — possible total "
                            "failure\n",
                            in_.ctx.node.node_id, stats_.rows_in, in_.config.onConstraintError));
    return stats_;
  }

private:
  // A chunk handed to the path: the rows received up to its end; `flushed` unless it
  // was the last one, which gets no progress report.
  struct Written {
    std::uint64_t rows_in;
    bool flushed;
  };

  std::unexpected<std::string> fail(std::string error) {
    path_.failed(error);
    return std::unexpected(std::move(error));
  }

  std::expected<void, std::string> flush() {
    deadline_.reset();
    if (rows_.empty()) return {};
    std::vector<Json> chunk;
    chunk.swap(records_);
    if (!makes_records_) records_.reserve(batch_);
    written_.push_back({stats_.rows_in, true});
    if (auto ok = path_.write(std::move(chunk), rows_, stored_); !ok) return ok;
    rows_.clear();
    return {};
  }

  // The chunks are stored in the order they were written.
  void stored(const ChunkCounts& counts) {
    stats_.rows_out += counts.written;
    stats_.rows_rejected += counts.skipped + counts.errors;
    ++stats_.chunks;
    if (written_.empty()) return;
    const Written chunk = written_.front();
    written_.pop_front();
    if (chunk.flushed) progress(chunk.rows_in);
  }

  void progress(std::uint64_t rows_in) {
    const auto now = SteadyClock::now();
    if (rows_in % 1000 != 0 && now - last_report_ < kProgressInterval) return;
    emit_node_progress(in_.ctx.node, rows_in, stats_.rows_out, stats_.rows_rejected,
                       rows_per_second(rows_in, in_.start));
    last_report_ = now;
  }

  const SinkLoopInput& in_;
  SinkWritePath& path_;
  const std::size_t batch_;
  const bool makes_records_;
  std::vector<Json> records_;  // one per row of `rows_`, unless the path makes them
  std::vector<Row> rows_;
  std::deque<Written> written_;  // chunks written and not yet stored
  std::optional<SteadyClock::time_point> deadline_;
  SteadyClock::time_point last_report_;
  SinkLoopStats stats_;
  const ChunkStored stored_;
};

// Chunks whose loads are open at once, each on a connection of its own.
constexpr std::size_t kLoadsAhead = 2;

}  // namespace

std::optional<std::string> sink_input_end_problem(const NodeContext& ctx, std::stop_token stop) {
  if (stop.stop_requested()) return std::string("the run was stopped");
  if (ctx.lane_abort_state && ctx.lane_abort_state->lane_is_aborted())
    return fmt::format("the lane was interrupted: {}", ctx.lane_abort_state->lane_abort_reason());
  if (!ctx.completion_registry) return std::nullopt;
  // A node that waits for its own downstream (this sink among them) has sent all its rows.
  const auto failed = await_upstream(*ctx.completion_registry, ctx.node.node_id, stop);
  if (stop.stop_requested()) return std::string("the run was stopped");
  if (!failed.empty() && ctx.stop_signal.is_cut())
    return fmt::format("the run was stopped before node '{}' ended: the chunks written stay, no more are sent",
                       failed.front());
  if (!failed.empty()) return fmt::format("node '{}' failed", failed.front());
  return std::nullopt;
}

std::expected<SinkLoopStats, std::string> sink_db_chunk_loop(const SinkLoopInput& in, SinkWritePath& path) {
  return ChunkLoop(in, path).run();
}

PooledWritePath::PooledWritePath(std::string node_id, PoolHandle handle, const SinkDbConfig& config,
                                 std::stop_token stop)
    : node_id_(std::move(node_id)), handle_(std::move(handle)), config_(config), stop_(std::move(stop)),
      truncate_pending_(config.mode == "truncate_insert") {
  if (std::holds_alternative<std::shared_ptr<PgPool>>(handle_.pool)) copy_ = std::make_unique<SinkRowCopy>(config_);
  if (std::holds_alternative<std::shared_ptr<MysqlPool>>(handle_.pool))
    insert_ = std::make_unique<SinkRowInsert>(config_);
  if (copy_ && !copy_->usable()) copy_.reset();
  if (insert_ && !insert_->usable()) insert_.reset();
}

PooledWritePath::~PooledWritePath() { failed({}); }

std::vector<Json> PooledWritePath::records_of(const std::vector<Row>& rows) const {
  std::vector<Json> records;
  records.reserve(rows.size());
  for (const Row& row : rows) records.push_back(sink_db_row_object(config_, row));
  return records;
}

std::expected<void, std::string> PooledWritePath::before_rows() {
  if (auto ok = prepare_sink_table(handle_, config_, stop_); !ok) return ok;
  if (!trim(config_.preSql).empty())
    if (auto ok = sink_db_run_statements(handle_, config_.preSql, "Pre-SQL", stop_); !ok) return ok;
  return {};
}

std::expected<void, std::string> PooledWritePath::write(std::vector<Json>, std::vector<Row>& rows,
                                                        const ChunkStored& stored) {
  if ((copy_ || insert_) && !rows.empty() && truncate_pending_) {
    // The table is emptied first, as the row writer would before the chunk's rows.
    if (auto ok = sink_db_truncate_step(handle_, config_, stop_); !ok) return std::unexpected(ok.error());
    truncate_pending_ = false;
  }
  if (copy_ && !rows.empty()) {
    auto ahead = load_ahead(rows, stored);
    if (!ahead) return std::unexpected(std::move(ahead.error()));
    if (*ahead) return {};
  }
  return by_row_writer(rows, stored);
}

// True when the chunk's load is open (its rows taken); false when the chunk is for the
// row writer. The load gets a connection of its own while fewer than `kLoadsAhead` are
// open and the pool has one free now, else the oldest load's once it is stored.
std::expected<bool, std::string> PooledWritePath::load_ahead(std::vector<Row>& rows, const ChunkStored& stored) {
  PgPool& pool = *std::get<std::shared_ptr<PgPool>>(handle_.pool);
  std::optional<PgPool::Lease> lease;
  while (!lease) {
    if (ahead_.empty()) {
      auto got = pool.acquire(stop_, kSinkLoadUnpinged);
      if (!got) return false;  // the row writer reports what is wrong
      lease = std::move(*got);
    } else if (ahead_.size() < kLoadsAhead && (lease = pool.try_acquire(kSinkLoadUnpinged))) {
      break;
    } else {
      auto freed = store_oldest(stored);
      if (!freed) return std::unexpected(std::move(freed.error()));
      lease = std::move(*freed);
    }
  }
  if (!copy_->send(*lease, rows, stop_)) return false;
  ahead_.push_back({std::move(*lease), std::move(rows)});
  rows.clear();
  return true;
}

// Commits the oldest open load; its connection when that stored it. A load that fails
// stores nothing: the loads after it are rolled back, its chunk goes to the row writer,
// and their chunks follow it again.
std::expected<std::optional<PgPool::Lease>, std::string> PooledWritePath::store_oldest(const ChunkStored& stored) {
  Ahead oldest = std::move(ahead_.front());
  ahead_.pop_front();
  if (copy_->commit(oldest.lease, stop_)) {
    stored(ChunkCounts{.written = oldest.rows.size()});
    return std::move(oldest.lease);
  }
  if (stop_.stop_requested()) return std::unexpected(kWriteStopped);
  std::vector<std::vector<Row>> again;
  for (Ahead& later : ahead_) {
    copy_->roll_back(later.lease);
    again.push_back(std::move(later.rows));
  }
  ahead_.clear();
  { PgPool::Lease done = std::move(oldest.lease); }
  if (auto ok = by_row_writer(oldest.rows, stored); !ok) return std::unexpected(std::move(ok.error()));
  for (auto& rows : again)
    if (auto ok = write({}, rows, stored); !ok) return std::unexpected(std::move(ok.error()));
  return std::nullopt;
}

// The chunk through the row writer (MySQL's load first), once every chunk before it is stored.
std::expected<void, std::string> PooledWritePath::by_row_writer(std::vector<Row>& rows, const ChunkStored& stored) {
  if (auto ok = settle(stored); !ok) return ok;
  if (insert_ && !rows.empty() && insert_->load(*std::get<std::shared_ptr<MysqlPool>>(handle_.pool), rows, stop_)) {
    stored(ChunkCounts{.written = rows.size()});
    return {};
  }
  // The first chunk of "truncate_insert" empties the table in the same write.
  const std::string mode = truncate_pending_ ? "truncate_insert" : effective_write_mode(config_);
  auto counts = write_chunk(handle_, config_, records_of(rows), mode, stop_);
  if (!counts) return std::unexpected(std::move(counts.error()));
  truncate_pending_ = false;
  stored(*counts);
  return {};
}

std::expected<void, std::string> PooledWritePath::settle(const ChunkStored& stored) {
  while (!ahead_.empty())
    if (auto freed = store_oldest(stored); !freed) return std::unexpected(std::move(freed.error()));
  return {};
}

// Open loads end with their connections, rolled back by the server.
void PooledWritePath::failed(const std::string&) {
  for (Ahead& open : ahead_) open.lease.discard();
  ahead_.clear();
}

std::expected<void, std::string> PooledWritePath::finish(std::vector<Json>, std::vector<Row>& rows,
                                                         const InputEndCheck& ended_normally,
                                                         const ChunkStored& stored) {
  if (truncate_pending_) {
    if (auto problem = ended_normally())
      return std::unexpected(fmt::format(
          "sink_db {}: the input did not end normally ({}): the table was not emptied and the {} rows received were "
          "not written",
          node_id_, *problem, rows.size()));
  }
  if (!rows.empty()) {
    if (auto last = write({}, rows, stored); !last) return last;
  } else if (truncate_pending_) {
    if (auto ok = sink_db_truncate_step(handle_, config_, stop_); !ok) return std::unexpected(ok.error());
    truncate_pending_ = false;
  }
  if (auto ok = settle(stored); !ok) return ok;
  if (!trim(config_.postSql).empty())
    if (auto ok = sink_db_run_statements(handle_, config_.postSql, "Post-SQL", stop_); !ok)
      return std::unexpected(ok.error());
  return {};
}

}  // namespace kx
