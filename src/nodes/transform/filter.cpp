#include "nodes/transform/filter.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "nodes/arm_clock.hpp"
#include "engine/config/filter_plan.hpp"
#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/diagnostics.hpp"
#include "engine/exec/node_events.hpp"
#include "engine/exec/ordered_batch_workers.hpp"
#include "engine/exec/overflow_warning.hpp"
#include "engine/expr/arith_overflow.hpp"
#include "engine/exec/unread_fields.hpp"
#include "nodes/transform/filter_conditions.hpp"
#include "engine/plan/node_config_entry.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row_prefetch.hpp"
#include "engine/rows/spent_rows.hpp"

namespace kx {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFilterProgressEveryRows = 500;
constexpr std::size_t kFilterMaxWorkers = 2;

// What the conditions say of one row: the errors met on the way (condition and
// message, in order) and the first condition that holds (the condition count when
// none does), and whether an arithmetic overflow made a value null on the way.
// With null errors failing the node, judging stops at the first error.
struct RowVerdict {
  std::size_t branch = 0;
  std::vector<std::pair<std::size_t, std::string>> errors;
  bool overflowed = false;
};

struct JudgedRows {
  std::vector<Row> rows;
  std::vector<RowVerdict> verdicts;
};

// The branch ports of one run: position i < n is condition i's port, position n
// is "reject". A position without a connected port holds no sender.
struct BranchPorts {
  std::vector<RowSender> senders;
  std::vector<bool> connected;
  std::vector<std::string> names;

  bool has(std::size_t position) const { return connected[position]; }

  // Releases every position sending to `name`, so its receiver sees the end of input.
  void close(const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name && connected[i]) {
        senders[i] = RowSender();
        connected[i] = false;
      }
    }
  }
};

BranchPorts take_branch_ports(const std::vector<FilterCondition>& conditions, OutputPorts& outputs) {
  BranchPorts ports;
  const std::size_t n = conditions.size();
  ports.senders.resize(n + 1);
  ports.connected.assign(n + 1, false);
  ports.names.reserve(n + 1);
  for (const FilterCondition& c : conditions) ports.names.push_back(c.id);
  ports.names.emplace_back("reject");
  for (std::size_t i = 0; i <= n; ++i) {
    auto it = outputs.find(ports.names[i]);
    if (it == outputs.end()) continue;
    ports.senders[i] = it->second;
    ports.connected[i] = true;
  }
  for (const std::string& name : ports.names) outputs.erase(name);
  return ports;
}

class FilterRun {
public:
  FilterRun(const NodeContext& ctx, const FilterPlan& plan, PreparedFilter prepared, BranchPorts ports,
            WorkerTuning tuning)
      : ctx_(ctx), id_(ctx.node.node_id), plan_(plan), prepared_(std::move(prepared)), ports_(std::move(ports)),
        tuning_(tuning),
        n_(plan.conditions.size()), stop_on_error_(plan.null_behavior == "error"), matched_(n_, 0) {
    pending_.reserve(kRoutedBatchSize);
    filter_read_fields(unread_, plan);
  }

  NodeOutcome run(RowReceiver& input) {
    start_ = Clock::now();
    decide_mode();
    const std::size_t workers = parallel_workers();
    auto streamed = workers > 0 ? stream_timed(input, workers) : stream(input);
    if (!streamed) return std::unexpected(streamed.error());
    if (ctx_.cancel.stop_requested()) return cancelled();
    flush();
    if (ordered_) {
      auto released = release_branches();
      if (!released) return std::unexpected(released.error());
      if (ctx_.cancel.stop_requested()) return cancelled();
    }
    return finish();
  }

private:
  void decide_mode() {
    if (plan_.exec_mode == "ordered_wait") {
      if (n_ >= 2) {
        ordered_ = true;
        static const std::vector<EdgeLink> kNoEdges;
        const auto& edges = ctx_.completion_registry ? ctx_.completion_registry->edge_links() : kNoEdges;
        wait_sets_ = filter_branch_downstream(id_, edges, plan_.conditions);
        buffers_.resize(n_);
      }
    } else if (plan_.exec_mode == "sequential") {
      diag_line(fmt::format("[filter {}] exec mode 'sequential' = parallel (streaming)\n", id_));
    }
  }

  // Rows are judged on the workers only when nothing but the row decides: visual
  // clauses, and the branches sent on as they come.
  std::size_t parallel_workers() const {
    if (ordered_ || n_ == 0) return 0;
    for (const PreparedCondition& c : prepared_.conditions) {
      if (c.mode != ConditionMode::Visual) return 0;
    }
    return tuning_.workers;
  }

  // Batches are judged here, timed, until the timing shows that workers would pay;
  // the rest then goes to stream_on_workers.
  std::expected<void, std::string> stream_timed(RowReceiver& input, std::size_t workers) {
    WorkerTuning tuning = tuning_;
    tuning.workers = workers;
    WorkerPayoff payoff(tuning);
    std::vector<Row> ready, unrouted;
    std::vector<RowVerdict> verdicts;
    while (!payoff.workers_pay()) {
      ready.clear();
      if (input.recv_many(ready, kRoutedBatchSize, ctx_.cancel) == 0) return {};
      const auto began = Clock::now();
      verdicts.clear();
      const std::size_t count = ready.size();
      for (std::size_t i = 0; i < count; ++i) {
        // The rows were built on other cores: fetch values a few rows ahead.
        if (i + 4 < count) prefetch_row_values<PrefetchFor::Reading>(ready[i + 4]);
        verdicts.push_back(judge_row(prepared_, ready[i]));
      }
      if (payoff.timing()) payoff.add(count, Clock::now() - began);
      for (std::size_t i = 0; i < count; ++i) {
        const bool routed = ports_.has(verdicts[i].branch);
        const bool more = i + 1 < count || input.queued() > 0;
        if (auto taken = take(std::move(verdicts[i]), std::move(ready[i]), more); !taken) return taken;
        // A row bound for no port goes back for the reader to fill again.
        if (!routed) unrouted.push_back(std::move(ready[i]));
      }
      give_back_rows(unrouted);
    }
    return stream_on_workers(input, workers);
  }

  std::expected<void, std::string> stream(RowReceiver& input) {
    std::vector<Row> ready, unrouted;
    ready.reserve(kRoutedBatchSize);
    std::size_t next = 0;
    while (true) {
      if (next == ready.size()) {
        give_back_rows(unrouted);
        ready.clear();
        next = 0;
        if (input.recv_many(ready, kRoutedBatchSize, ctx_.cancel) == 0) return {};
      }
      // The rows were built on other cores: fetch values a few rows ahead.
      if (next + 4 < ready.size()) prefetch_row_values<PrefetchFor::Reading>(ready[next + 4]);
      Row& row = ready[next++];
      RowVerdict verdict = judge_row(prepared_, row);
      const bool routed = ports_.has(verdict.branch);
      if (auto taken = take(std::move(verdict), std::move(row), next < ready.size() || input.queued() > 0); !taken) {
        return taken;
      }
      // A row bound for no port goes back for the reader to fill again.
      if (!routed) unrouted.push_back(std::move(row));
    }
  }

  // Batches are judged on the workers and taken back in input order, so routing,
  // counts, messages and events come out as on one thread.
  std::expected<void, std::string> stream_on_workers(RowReceiver& input, std::size_t workers) {
    std::vector<PreparedFilter> judges;
    for (std::size_t i = 0; i < workers; ++i) {
      auto prepared = filter_prepare_conditions(plan_);
      if (!prepared) return stream(input);
      judges.push_back(std::move(*prepared));
    }
    OrderedWorkers<JudgedRows> pool(workers, workers * 2 + 2, [this, &judges](std::size_t worker, JudgedRows& batch) {
      batch.verdicts.clear();
      batch.verdicts.reserve(batch.rows.size());
      std::vector<Row> unrouted;
      const RowSchema* layout_before = nullptr;
      const std::size_t count = batch.rows.size();
      for (std::size_t i = 0; i < count; ++i) {
        // The rows were built on other cores: fetch values a few rows ahead.
        if (i + 4 < count) prefetch_row_values<PrefetchFor::Reading>(batch.rows[i + 4]);
        Row& row = batch.rows[i];
        batch.verdicts.push_back(judge_row(judges[worker], row));
        // A row bound for no connected port is given back here, in parallel, not on
        // the node's thread, which only notes its layout. The first row of each run
        // of one layout stays for that; the rest of the run have it too.
        const bool layout_seen = row.schema.get() == layout_before;
        layout_before = row.schema.get();
        if (layout_seen && !ports_.has(batch.verdicts.back().branch)) unrouted.push_back(std::move(row));
      }
      give_back_rows(unrouted);
    });
    RowFeeder feeder(input, pool, ctx_.cancel, [](std::vector<Row>&& rows) { return JudgedRows{std::move(rows), {}}; });
    std::expected<void, std::string> result;
    while (result) {
      std::optional<JudgedRows> batch = pool.next(ctx_.cancel);
      if (!batch) break;
      const std::size_t count = batch->rows.size();
      for (std::size_t i = 0; i < count && result; ++i) {
        result = take(std::move(batch->verdicts[i]), std::move(batch->rows[i]), i + 1 < count);
      }
    }
    return result;
  }

  RowVerdict judge_row(const PreparedFilter& judge, const Row& row) const {
    OverflowRows overflow;
    overflow.row_begins();
    RowVerdict verdict = judge_conditions(judge, row);
    overflow.row_ends();
    verdict.overflowed = overflow.rows != 0;
    return verdict;
  }

  RowVerdict judge_conditions(const PreparedFilter& judge, const Row& row) const {
    RowVerdict verdict;
    for (std::size_t i = 0; i < n_; ++i) {
      auto met = filter_condition_matches(judge, i, row, &ctx_.variables);
      if (!met) {
        verdict.errors.emplace_back(i, std::move(met.error()));
        if (stop_on_error_) break;
        continue;
      }
      if (*met) {
        verdict.branch = i;
        return verdict;
      }
    }
    verdict.branch = n_;
    return verdict;
  }

  // Counts one judged row in input order and routes it; `more` tells whether
  // further rows are known to follow at once.
  std::expected<void, std::string> take(RowVerdict verdict, Row&& row, bool more) {
    ++rows_in_;
    if (verdict.overflowed) ++overflow_rows_;
    // A row given back on a worker carries the layout of a row before it in its batch.
    if (row.schema) unread_fields_observe(unread_, row);
    else unread_fields_observe_known(unread_, 1);
    if (auto routed = route(std::move(verdict), std::move(row)); !routed) return routed;
    if (!pending_.empty() && (pending_.size() >= kRoutedBatchSize || !more)) flush();
    if (rows_in_ % kFilterProgressEveryRows == 0) progress();
    return {};
  }

  // `row` is moved from only when it goes to a connected port.
  std::expected<void, std::string> route(RowVerdict verdict, Row&& row) {
    for (auto& [i, error] : verdict.errors) {
      const std::string& label = plan_.conditions[i].label;
      if (stop_on_error_) return std::unexpected(fmt::format("condition '{}': {}", label, error));
      diag_line(fmt::format("[filter {}] '{}': {}\n", id_, label, error));
    }
    const std::size_t i = verdict.branch;
    if (i < n_) {
      ++matched_[i];
      if (!ports_.has(i)) return {};
      if (ordered_ && i > 0) buffers_[i].push_back(std::move(row));
      else pending_.emplace_back(i, std::move(row));
      return {};
    }
    ++rows_rejected_;
    if (ports_.has(n_)) pending_.emplace_back(n_, std::move(row));
    return {};
  }

  void flush() {
    if (pending_.empty()) return;
    RoutedSendResult sent = send_routed_rows(pending_, ports_.senders, ctx_.cancel);
    for (std::size_t i = 0; i < sent.counts.size() && i < n_; ++i) rows_out_ += sent.counts[i];
  }

  void progress() {
    const std::uint64_t kept_back = kept_back_rows();
    emit_node_progress(ctx_.node, rows_in_ + kept_back, rows_out_, rows_rejected_ + kept_back,
                       rows_per_second(rows_in_ + kept_back, start_));
  }

  // Closes branch 0, then releases each later branch once the nodes that only the
  // branch before it feeds have finished.
  std::expected<void, std::string> release_branches() {
    const auto& conditions = plan_.conditions;
    ports_.close(conditions[0].id);
    for (std::size_t k = 1; k < n_; ++k) {
      const std::set<std::string>& waits = wait_sets_[k - 1];
      if (!waits.empty()) {
        diag_line(fmt::format("[filter {}] ordered: waiting for branch '{}' ({} downstream node(s))\n", id_,
                              conditions[k - 1].label, waits.size()));
        std::vector<std::string> failed = await_branch(waits);
        if (ctx_.cancel.stop_requested()) return {};
        if (ctx_.stop_signal.is_abandoned()) {
          diag_line(fmt::format("[filter {}] ordered: run abandoned, later branches not emitted\n", id_));
          return {};
        }
        if (!failed.empty()) {
          return std::unexpected(fmt::format(
              "filter {}: the downstream of branch '{}' did not complete successfully ({}); branch '{}' and the "
              "following ones were not emitted",
              id_, conditions[k - 1].label, fmt::join(failed, ", "), conditions[k].label));
        }
      }
      std::vector<Row> rows = std::move(buffers_[k]);
      if (ports_.has(k)) {
        diag_line(fmt::format("[filter {}] ordered: releasing branch '{}' ({} rows)\n", id_, conditions[k].label,
                              rows.size()));
        std::size_t count = rows.size();
        if (send_rows(ports_.senders[k], std::move(rows), ctx_.cancel) == SendStatus::Sent) rows_out_ += count;
      }
      ports_.close(conditions[k].id);
    }
    return {};
  }

  // Waits for the nodes until they all end, the run stops or the attempt is given up.
  std::vector<std::string> await_branch(const std::set<std::string>& nodes) {
    if (!ctx_.completion_registry) return {};
    std::stop_source either;
    std::stop_callback on_cancel(ctx_.cancel, [&either] { either.request_stop(); });
    std::stop_callback on_run_stop(ctx_.stop_signal.abandon_token(), [&either] { either.request_stop(); });
    return await_downstream(*ctx_.completion_registry, nodes, either.get_token(), id_);
  }

  // The rows the source before kept back, judged as sent nowhere (filter_ahead.hpp).
  // All of them: the source may have kept some back before this node started.
  std::uint64_t kept_back_rows() const { return ctx_.kept_back_by_input ? ctx_.kept_back_by_input->rows.load() : 0; }

  NodeOutcome finish() {
    // The input has ended: every row kept back for this filter is counted.
    const std::uint64_t kept_back = kept_back_rows();
    rows_in_ += kept_back;
    rows_rejected_ += kept_back;
    // A row kept back carried every field the conditions read.
    if (kept_back > 0) unread_fields_observe_all(unread_, kept_back);
    std::map<std::string, std::uint64_t> counts;
    for (std::size_t i = 0; i < n_; ++i) {
      if (matched_[i] > 0) counts[plan_.conditions[i].id] += matched_[i];
    }
    std::vector<std::string> keys = format_condition_keys(plan_.conditions, counts);
    diag_line(fmt::format("[filter {}] {} | reject:{}\n", id_, fmt::join(keys, " "), rows_rejected_));
    counts.insert_or_assign("reject", rows_rejected_);
    emit_node_output_stats(ctx_.node, std::move(counts));
    unread_fields_report(unread_, ctx_.node);
    report_overflow_rows(ctx_.node, overflow_rows_);
    NodeStats stats{rows_in_, rows_out_, rows_rejected_, elapsed_ms_since(start_), std::nullopt};
    emit_node_completed(ctx_.node, stats);
    return stats;
  }

  // The attempt was given up: its result is not used, so nothing more is reported.
  NodeOutcome cancelled() const { return std::unexpected(fmt::format("filter {}: cancelled", id_)); }

  const NodeContext& ctx_;
  const std::string& id_;
  const FilterPlan& plan_;
  UnreadFields unread_;
  PreparedFilter prepared_;
  BranchPorts ports_;
  WorkerTuning tuning_;
  std::size_t n_;
  bool stop_on_error_;  // a condition's error fails the node
  std::vector<std::uint64_t> matched_;  // rows that met each condition first
  RoutedBatch pending_;
  bool ordered_ = false;
  std::vector<std::set<std::string>> wait_sets_;
  std::vector<std::vector<Row>> buffers_;
  Clock::time_point start_;
  std::uint64_t rows_in_ = 0;
  std::uint64_t rows_out_ = 0;
  std::uint64_t rows_rejected_ = 0;
  std::uint64_t overflow_rows_ = 0;
};

}  // namespace

NodeOutcome run_filter(const NodeContext& ctx, RowReceiver input, OutputPorts outputs) {
  return run_filter(ctx, std::move(input), std::move(outputs),
                    WorkerTuning{.workers = ordered_worker_count(kFilterMaxWorkers)});
}

NodeOutcome run_filter(const NodeContext& ctx, RowReceiver input, OutputPorts outputs, WorkerTuning tuning) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("filter {}: {}", node_id, spec.error()));
  auto plan = read_config_record<FilterPlan>(*spec);
  if (!plan) return std::unexpected(fmt::format("filter {}: invalid config: {}", node_id, plan.error()));
  auto prepared = filter_prepare_conditions(*plan);
  if (!prepared) return std::unexpected(fmt::format("filter {}: {}", node_id, prepared.error()));
  if (auto end = settings_read(ctx, *spec, "filter")) return *end;
  BranchPorts ports = take_branch_ports(plan->conditions, outputs);
  FilterRun run(ctx, *plan, std::move(*prepared), std::move(ports), tuning);
  return run.run(input);
}

}  // namespace kx
