#include "nodes/db/sink_db_intake.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "connect/writes/intake_marks.hpp"
#include "connect/writes/sink_db_request.hpp"
#include "engine/exec/intake_ledger.hpp"
#include "engine/exec/node_events.hpp"
#include "engine/text/ascii_text.hpp"
#include "nodes/db/sink_db_steps.hpp"

namespace kx {
namespace {

class IntakeWritePath : public SinkWritePath {
public:
  IntakeWritePath(const NodeContext& ctx, const SinkDbConfig& c, PoolHandle handle, std::stop_token stop)
      : ctx_(ctx), ledger_(*ctx.intake_ledger), config_(c), handle_(std::move(handle)), stop_(std::move(stop)),
        truncate_pending_(c.mode == "truncate_insert") {}

  bool makes_records() const override { return true; }

  std::expected<void, std::string> before_rows() override {
    if (auto ok = prepare_sink_table(handle_, config_, stop_); !ok) return ok;
    if (auto ok = create_intake_marks(handle_, stop_); !ok) return ok;
    if (!trim(config_.preSql).empty())
      if (auto ok = sink_db_run_statements(handle_, config_.preSql, "Pre-SQL", stop_); !ok) return ok;
    return {};
  }

  std::expected<void, std::string> write(std::vector<Json>, std::vector<Row>& rows,
                                         const ChunkStored& stored) override {
    if (auto ok = start(); !ok) return ok;
    return commit(rows, stored);
  }

  std::expected<void, std::string> finish(std::vector<Json>, std::vector<Row>& rows,
                                          const InputEndCheck& ended_normally, const ChunkStored& stored) override {
    if (truncate_pending_)
      if (auto problem = ended_normally())
        return std::unexpected(fmt::format(
            "sink_db {}: the input did not end normally ({}): the table was not emptied and the {} rows received "
            "were not written",
            ctx_.node.node_id, *problem, rows.size()));
    if (auto ok = start(); !ok) return ok;
    if (!rows.empty())
      if (auto ok = commit(rows, stored); !ok) return ok;
    if (!trim(config_.postSql).empty())
      if (auto ok = sink_db_run_statements(handle_, config_.postSql, "Post-SQL", stop_); !ok) return ok;
    return {};
  }

private:
  // Once, before the first chunk (the listener has attached its journal before its
  // first row): the marks an earlier run left, after the table was emptied.
  std::expected<void, std::string> start() {
    if (started_) return {};
    started_ = true;
    if (const auto journal = ledger_.journal()) {
      journal_ = journal;
      key_ = intake_mark_key(journal->key(), journal->token());
    }
    if (truncate_pending_) {
      // The marks go first: a crash before the table is emptied writes the entries again
      // into a table the next run empties anyway.
      if (key_)
        if (auto ok = clear_intake_marks(handle_, *key_, stop_); !ok) return ok;
      if (auto ok = sink_db_truncate_step(handle_, config_, stop_); !ok) return ok;
      truncate_pending_ = false;
    }
    if (!key_) return {};
    auto marked = read_intake_marks(handle_, *key_, stop_);
    if (!marked) return std::unexpected(std::move(marked.error()));
    for (const IntakeEntry& e : journal_->pending())
      if (marked->contains(e.id)) held_.insert(e.id);
    return {};
  }

  // The chunk's rows, less those of entries the database already holds, with the marks
  // of the entries the chunk completes, in one transaction; then those entries go.
  std::expected<void, std::string> commit(std::vector<Row>& rows, const ChunkStored& stored) {
    const std::uint64_t first = received_;
    received_ += rows.size();
    std::vector<Row> kept;
    std::vector<std::uint64_t> kept_entries;  // the entry of each kept row
    kept.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::uint64_t entry = ledger_.entry_of_row(first + i);
      if (!held_.empty() && held_.contains(entry)) continue;
      kept.push_back(std::move(rows[i]));
      kept_entries.push_back(entry);
    }
    if (const std::size_t skipped = rows.size() - kept.size(); skipped > 0)
      emit_node_log(ctx_.node, ctx_.node.label, "info", 0,
                    fmt::format("[sink_db] {} row(s) of requests an earlier run committed were not written again",
                                skipped),
                    "panel");
    rows.clear();
    const std::vector<std::uint64_t> ids =
        journal_ ? ledger_.completed_by(received_) : std::vector<std::uint64_t>{};
    std::vector<std::uint64_t> to_mark;
    for (std::uint64_t id : ids)
      if (!held_.contains(id)) to_mark.push_back(id);
    ChunkCounts counts;
    if (!kept.empty() || !to_mark.empty()) {
      std::vector<Json> records;
      records.reserve(kept.size());
      for (const Row& row : kept) records.push_back(sink_db_row_object(config_, row));
      const std::vector<ChunkStatement> marks =
          key_ ? intake_mark_statements(handle_, *key_, released_up_to_, to_mark) : std::vector<ChunkStatement>{};
      auto written = write_chunk_committed(handle_, config_, std::move(records), effective_write_mode(config_),
                                           marks, stop_);
      if (!written) {
        if (journal_ && key_) isolate_failure(kept, kept_entries, ids, written.error());
        return std::unexpected(std::move(written.error()));
      }
      counts = *written;
    }
    stored(counts);
    if (ids.empty()) return {};
    if (auto released = journal_->release(ids); !released)
      return std::unexpected(fmt::format("intake journal \u2014 {}", released.error()));
    ledger_.released_first(ids.size());
    for (std::uint64_t id : ids) released_up_to_ = std::max(released_up_to_, id);
    return {};
  }

  // A chunk the database refused: the entries it completes are written again one per
  // transaction, each with its mark, so that those it takes are kept
  // and only the entries refused on their own count a failed run (a database that
  // refuses every one of several counts for none of them). The run fails after it.
  void isolate_failure(const std::vector<Row>& kept, const std::vector<std::uint64_t>& entries,
                       const std::vector<std::uint64_t>& completed, const std::string& error) {
    std::vector<std::uint64_t> order;
    for (std::uint64_t e : entries)
      if (e != 0 && std::find(order.begin(), order.end(), e) == order.end()) order.push_back(e);
    std::vector<std::uint64_t> committed;
    std::vector<std::uint64_t> refused;
    std::string refusal = error;
    for (std::uint64_t entry : order) {
      // Rows of an entry whose other rows come later would be written again with them.
      if (std::find(completed.begin(), completed.end(), entry) == completed.end()) continue;
      std::vector<Json> records;
      for (std::size_t i = 0; i < kept.size(); ++i)
        if (entries[i] == entry) records.push_back(sink_db_row_object(config_, kept[i]));
      const std::uint64_t one[] = {entry};
      auto written = write_chunk_committed(handle_, config_, std::move(records), effective_write_mode(config_),
                                           intake_mark_statements(handle_, *key_, released_up_to_, one), stop_);
      if (written) {
        committed.push_back(entry);
      } else {
        refused.push_back(entry);
        refusal = written.error();
      }
    }
    // Their marks are in the database: a release that fails here is settled by them.
    if (!committed.empty()) (void)journal_->release(committed);
    if (refused.empty() || (committed.empty() && refused.size() > 1) || stop_.stop_requested()) return;
    if (auto noted = journal_->note_failed(refused, refusal); !noted)
      emit_node_log(ctx_.node, ctx_.node.label, "warn", 0, fmt::format("intake journal \u2014 {}", noted.error()),
                    "panel");
  }

  const NodeContext& ctx_;
  IntakeLedger& ledger_;
  const SinkDbConfig& config_;
  PoolHandle handle_;
  std::stop_token stop_;
  bool truncate_pending_;
  bool started_ = false;
  std::optional<IntakeJournal> journal_;
  std::optional<IntakeMarkKey> key_;
  std::set<std::uint64_t> held_;  // entries replayed whose rows the database already holds
  std::uint64_t received_ = 0;    // rows handed to the path
  std::uint64_t released_up_to_ = 0;
};

}  // namespace

bool sink_keeps_intake_marks(const SinkDbConfig& c, const PoolHandle& handle) {
  return !c.customSql && !c.storedProcOncePerBatch && intake_marks_supported(handle);
}

std::unique_ptr<SinkWritePath> intake_write_path(const NodeContext& ctx, const SinkDbConfig& c,
                                                 const PoolHandle& handle, std::stop_token stop) {
  return std::make_unique<IntakeWritePath>(ctx, c, handle, std::move(stop));
}

}  // namespace kx
