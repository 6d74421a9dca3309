#include "nodes/db/sink_db_write.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connect/writes/row_writer.hpp"
#include "connect/writes/sink_db_request.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/exec/diagnostics.hpp"
#include "engine/exec/node_events.hpp"
#include "nodes/arm_clock.hpp"

namespace kx {
namespace {

using SteadyClock = std::chrono::steady_clock;

class ChunkLoop {
public:
  ChunkLoop(const SinkLoopInput& in, SinkWritePath& path)
      : in_(in), path_(path), batch_(std::max<std::uint64_t>(in.config.batchSize, 1)),
        makes_records_(path.makes_records()), last_report_(SteadyClock::now()) {
    if (!makes_records_) records_.reserve(batch_);
  }

  std::expected<SinkLoopStats, std::string> run() {
    if (auto ok = path_.before_rows(); !ok) return fail(ok.error());
    std::vector<Row> received;
    for (;;) {
      received.clear();
      const RecvOutcome got = sink_db_recv_rows(in_.input, deadline_, received, batch_ - rows_.size(), in_.stop);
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
    const bool last_chunk = !rows_.empty();
    auto last = path_.finish(std::move(records_), rows_, [this] { return sink_input_end_problem(in_.ctx, in_.stop); });
    if (!last) return fail(last.error());
    count(*last, last_chunk);
    if (stats_.rows_in > 0 && stats_.rows_out == 0)
      diag_line(fmt::format("[sink_db][WARN] {}: {} rows received, 0 written (onConstraintError={}) — possible total "
                            "failure\n",
                            in_.ctx.node.node_id, stats_.rows_in, in_.config.onConstraintError));
    return stats_;
  }

private:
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
    auto counts = path_.write(std::move(chunk), rows_);
    if (!counts) return std::unexpected(std::move(counts.error()));
    count(*counts, true);
    rows_.clear();
    progress();
    return {};
  }

  void count(const ChunkCounts& counts, bool wrote) {
    stats_.rows_out += counts.written;
    stats_.rows_rejected += counts.skipped + counts.errors;
    if (wrote) ++stats_.chunks;
  }

  void progress() {
    const auto now = SteadyClock::now();
    if (stats_.rows_in % 1000 != 0 && now - last_report_ < kProgressInterval) return;
    emit_node_progress(in_.ctx.node, stats_.rows_in, stats_.rows_out, stats_.rows_rejected,
                       rows_per_second(stats_.rows_in, in_.start));
    last_report_ = now;
  }

  const SinkLoopInput& in_;
  SinkWritePath& path_;
  const std::size_t batch_;
  const bool makes_records_;
  std::vector<Json> records_;  // one per row of `rows_`, unless the path makes them
  std::vector<Row> rows_;
  std::optional<SteadyClock::time_point> deadline_;
  SteadyClock::time_point last_report_;
  SinkLoopStats stats_;
};

}  // namespace

std::optional<std::string> sink_input_end_problem(const NodeContext& ctx, std::stop_token stop) {
  if (stop.stop_requested()) return std::string("the run was stopped");
  if (ctx.lane_abort_state && ctx.lane_abort_state->lane_is_aborted())
    return fmt::format("the lane was interrupted: {}", ctx.lane_abort_state->lane_abort_reason());
  if (!ctx.completion_registry) return std::nullopt;
  for (const EdgeLink& link : ctx.completion_registry->edge_links()) {
    if (link.target_node != ctx.node.node_id) continue;
    auto cell = ctx.completion_registry->cell(link.source_node);
    if (!cell) continue;
    std::optional<bool> ok = cell->wait(stop);
    if (stop.stop_requested()) return std::string("the run was stopped");
    if (!ok || !*ok) return fmt::format("node '{}' failed", link.source_node);
  }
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

// The rows loaded at once straight from their values; false leaves them to the row writer.
bool PooledWritePath::loaded(const std::vector<Row>& rows) {
  if (copy_) return copy_->load(*std::get<std::shared_ptr<PgPool>>(handle_.pool), rows, stop_);
  if (insert_) return insert_->load(*std::get<std::shared_ptr<MysqlPool>>(handle_.pool), rows, stop_);
  return false;
}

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

std::expected<ChunkCounts, std::string> PooledWritePath::write(std::vector<Json>, std::vector<Row>& rows) {
  if ((copy_ || insert_) && !rows.empty()) {
    // The table is emptied first, as the row writer would before the chunk's rows.
    if (truncate_pending_) {
      if (auto ok = sink_db_truncate_step(handle_, config_, stop_); !ok) return std::unexpected(ok.error());
      truncate_pending_ = false;
    }
    if (loaded(rows)) return ChunkCounts{.written = rows.size()};
  }
  // The first chunk of "truncate_insert" empties the table in the same write.
  const std::string mode = truncate_pending_ ? "truncate_insert" : effective_write_mode(config_);
  auto counts = write_chunk(handle_, config_, records_of(rows), mode, stop_);
  if (counts) truncate_pending_ = false;
  return counts;
}

std::expected<ChunkCounts, std::string> PooledWritePath::finish(std::vector<Json>, std::vector<Row>& rows,
                                                                const InputEndCheck& ended_normally) {
  ChunkCounts counts;
  if (truncate_pending_) {
    if (auto problem = ended_normally())
      return std::unexpected(fmt::format(
          "sink_db {}: the input did not end normally ({}): the table was not emptied and the {} rows received were "
          "not written",
          node_id_, *problem, rows.size()));
  }
  if (!rows.empty()) {
    auto last = write({}, rows);
    if (!last) return last;
    counts = *last;
  } else if (truncate_pending_) {
    if (auto ok = sink_db_truncate_step(handle_, config_, stop_); !ok) return std::unexpected(ok.error());
    truncate_pending_ = false;
  }
  if (!trim(config_.postSql).empty())
    if (auto ok = sink_db_run_statements(handle_, config_.postSql, "Post-SQL", stop_); !ok)
      return std::unexpected(ok.error());
  return counts;
}

}  // namespace kx
