#include "nodes/analytics/window.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "engine/exec/unread_fields.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/exec/ordered_batch_workers.hpp"
#include "engine/exec/overflow_warning.hpp"
#include "engine/rows/packed_rows.hpp"
#include "engine/rows/row_prefetch.hpp"
#include "engine/rows/row_sort.hpp"
#include "engine/rows/row_writer.hpp"
#include "engine/rows/sort_key.hpp"
#include "engine/rows/spent_rows.hpp"
#include "nodes/analytics/compiled_condition.hpp"
#include "nodes/analytics/partition_key.hpp"
#include "nodes/analytics/source_rows.hpp"
#include "nodes/analytics/window_functions.hpp"
#include "nodes/arm_clock.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kWindowSentPerProgress = 1000;
constexpr std::uint64_t kWindowSentPerBatch = 250;  // divides kWindowSentPerProgress
constexpr std::size_t kWindowMaxWorkers = 6;
constexpr std::size_t kRoutedRows = 512;     // rows handed to a worker at once
constexpr std::size_t kInboxLists = 4;       // routed lists a worker holds at most
constexpr std::size_t kReadyRows = 4096;     // computed rows a worker holds ahead at most

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
  return out + "]";
}

// Rows on their way to one share, each with its partition's number.
struct RoutedRows {
  std::vector<Row> rows;
  std::vector<std::uint32_t> partitions;
};

// One partition's output rows; an error ends the output there.
struct ComputedPartition {
  std::vector<Row> rows;
  std::optional<std::string> error;
  std::uint64_t overflow_rows = 0;
};

struct WindowWork {
  const std::vector<WindowDef>& defs;
  const std::vector<SortKey>& keys;
  const Variables& variables;
  const Dataset& dataset;  // set when the rows are a dataset's
};

// The partitions numbered p with p % shares == index, in number order: flow rows
// packed as they arrive, a dataset's rows by position.
class WindowShare {
public:
  explicit WindowShare(std::size_t shares) : shares_(shares), taken_at_start_(spent_rows_taken()) {}

  // Packs the rows and gives them back for a producer to fill again. While no
  // producer takes spent rows (they stay at their bound, none taken since the share
  // began), packing buys nothing: the rows are kept as they are instead, trying
  // again every kRetryPackingLists lists. Producers that take rows only pause (a
  // full channel), so once one has taken, every row is packed: a kept row is
  // larger than a packed one.
  void add(RoutedRows& routed) {
    const std::size_t n = routed.rows.size();
    if (keeping_ && ++kept_lists_ % kRetryPackingLists != 0) {
      for (std::size_t i = 0; i < n; ++i) packed_.keep(routed.partitions[i] / shares_, std::move(routed.rows[i]));
      routed.rows.clear();
      routed.partitions.clear();
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      // The rows were written on other cores: their values two rows ahead, texts one.
      if (i + 2 < n) prefetch_row_values<PrefetchFor::Reading>(routed.rows[i + 2]);
      if (i + 1 < n) prefetch_row_texts<PrefetchFor::Reading>(routed.rows[i + 1]);
      packed_.add(routed.partitions[i] / shares_, routed.rows[i]);
    }
    keeping_ = give_back_rows(routed.rows) < n && spent_rows_taken() == taken_at_start_;
    routed.partitions.clear();
  }

  void add_member(std::uint32_t partition, std::size_t at) {
    const std::size_t local = partition / shares_;
    if (local == members_.size()) members_.emplace_back();
    members_[local].push_back(at);
  }

  std::size_t size() const { return std::max(packed_.sets(), members_.size()); }

  // The share's `local`th partition, ordered and computed; its rows are released.
  ComputedPartition compute(std::size_t local, const WindowWork& work) {
    std::vector<Row> rows;
    if (work.dataset) {
      std::vector<std::size_t> members = std::move(members_[local]);
      rows.reserve(members.size());
      for (std::size_t at : members) rows.push_back(work.dataset->rows[at]);
    } else {
      packed_.unpack(local, rows, stash_, work.defs.size());
    }
    sort_rows(rows, work.keys);
    auto computed = window_run(std::move(rows), work.defs, work.variables, writer_);
    if (!computed) return ComputedPartition{{}, std::move(computed.error())};
    return ComputedPartition{std::move(computed->rows), std::nullopt, computed->overflow_rows};
  }

private:
  static constexpr std::size_t kRetryPackingLists = 16;

  std::size_t shares_;
  PackedRowSets packed_;
  bool keeping_ = false;
  std::size_t kept_lists_ = 0;
  std::uint64_t taken_at_start_;
  std::vector<std::vector<std::size_t>> members_;
  std::vector<Row> stash_;
  RowWriter writer_;
};

// A share on a thread of its own: it packs the rows routed to it while the input
// lasts, then computes its partitions in order, a few rows ahead of the sender.
class ShareWorker {
public:
  ShareWorker(std::size_t shares, const WindowWork& work) : share_(shares), work_(work) {}
  ShareWorker(const ShareWorker&) = delete;
  ShareWorker& operator=(const ShareWorker&) = delete;
  ~ShareWorker() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    to_worker_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  WindowShare& share() { return share_; }

  // Hands rows over, waiting for room; false on a stop request.
  bool route(RoutedRows rows, std::stop_token stop) {
    start();
    {
      std::unique_lock lock(mutex_);
      if (!to_node_.wait(lock, stop, [&] { return inbox_.size() < kInboxLists; })) return false;
      inbox_.push_back(std::move(rows));
    }
    to_worker_.notify_one();
    return true;
  }

  // No more rows: the worker computes its partitions from here on.
  void finish_input() {
    start();
    {
      std::lock_guard lock(mutex_);
      input_done_ = true;
    }
    to_worker_.notify_one();
  }

  // The next computed partition, in order; none on a stop request.
  std::optional<ComputedPartition> take(std::stop_token stop) {
    ComputedPartition part;
    {
      std::unique_lock lock(mutex_);
      if (!to_node_.wait(lock, stop, [&] { return !ready_.empty(); })) return std::nullopt;
      part = std::move(ready_.front());
      ready_.pop_front();
      ready_rows_ -= part.rows.size();
    }
    to_worker_.notify_one();
    return part;
  }

private:
  void start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      to_worker_.wait(lock, [&] { return stopped_ || input_done_ || !inbox_.empty(); });
      if (stopped_) return;
      if (inbox_.empty()) break;
      RoutedRows rows = std::move(inbox_.front());
      inbox_.pop_front();
      lock.unlock();
      to_node_.notify_one();
      share_.add(rows);
      lock.lock();
    }
    const std::size_t count = share_.size();
    for (std::size_t local = 0; local < count; ++local) {
      lock.unlock();
      ComputedPartition part = share_.compute(local, work_);
      lock.lock();
      to_worker_.wait(lock, [&] { return stopped_ || ready_.empty() || ready_rows_ < kReadyRows; });
      if (stopped_) return;
      const bool failed = part.error.has_value();
      ready_rows_ += part.rows.size();
      ready_.push_back(std::move(part));
      to_node_.notify_one();
      if (failed) return;
    }
  }

  WindowShare share_;
  const WindowWork& work_;
  std::mutex mutex_;
  std::condition_variable to_worker_;
  std::condition_variable_any to_node_;
  std::deque<RoutedRows> inbox_;
  std::deque<ComputedPartition> ready_;
  std::size_t ready_rows_ = 0;
  bool input_done_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

NodeOutcome run_window(const NodeContext& ctx, std::optional<RowReceiver> input, RowSender output) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("window {}: {}", id, spec.error()));
  auto settings = window_config(*spec);
  if (!settings) return std::unexpected(fmt::format("window {}: {}", id, settings.error()));
  const WindowSettings& s = *settings;
  if (s.windows.empty()) {
    return std::unexpected(fmt::format(
        "window {}: no function configured. Open the Mapping tab and add at least one window function.", id));
  }
  for (const WindowDef& def : s.windows) {
    if (auto checked = check_window_def(def); !checked) return std::unexpected(std::move(checked.error()));
    if (auto condition = compile_setting_expr(def.expr); !condition)
      return std::unexpected(fmt::format("window: {}", condition.error()));
  }
  if (auto refusal = source_settings_refusal("window", id, s.data_source, s.materialize_name))
    return std::unexpected(std::move(*refusal));
  if (auto end = settings_read(ctx, *spec, "window")) return *end;
  const auto start = ArmClock::now();
  const Variables variables = ctx.variables;
  const std::vector<SortKey> keys = parse_order_by(s.order_by, s.order_dir);
  Dataset dataset;
  const WindowWork work{s.windows, keys, variables, dataset};

  // Partitions are numbered in the order of their first row; partition p belongs to
  // share p % shares, on a worker of its own when there are workers. Flow rows are
  // packed by their share as they arrive; a dataset's shared rows are noted by
  // position. Once the input ends the shares compute their partitions in parallel
  // and the partitions go out in number order.
  const std::size_t workers = overlapping_worker_count(kWindowMaxWorkers);
  const std::size_t shares = std::max<std::size_t>(workers, 1);
  std::vector<std::unique_ptr<ShareWorker>> pool;
  std::optional<WindowShare> own_share;
  if (workers == 0) own_share.emplace(1);
  for (std::size_t w = 0; w < workers; ++w) pool.push_back(std::make_unique<ShareWorker>(shares, work));
  auto share = [&](std::size_t w) -> WindowShare& { return workers == 0 ? *own_share : pool[w]->share(); };

  TextPartitioner partitioner(s.partition_by);
  std::vector<RoutedRows> routed(shares);
  std::optional<std::string> missing_sort_fields;
  bool stopped = false;
  UnreadFields unread;
  for (const WindowDef& def : s.windows)
    if (def.expr) unread_fields_add_tree(unread, def.expr->json);
  auto loaded = stream_source_rows(
      ctx, "window", input, s.data_source, s.materialize_name,
      [&](SourceBatch batch) {
        if (!batch.owned) dataset = batch.dataset;
        for (const Row& row : batch.rows) unread_fields_observe(unread, row);
        if (!missing_sort_fields && !batch.rows.empty() && !keys.empty())
          missing_sort_fields = sort_fields_missing(batch.rows.front(), keys);
        const std::size_t n = batch.rows.size();
        for (std::size_t i = 0; i < n; ++i) {
          if (i + 6 < n) prefetch_row_values<PrefetchFor::Reading>(batch.rows[i + 6]);
          bool added = false;
          const std::uint32_t p = partitioner.partition_of(batch.rows[i], added);
          if (!batch.owned) {
            share(p % shares).add_member(p, i);
            continue;
          }
          RoutedRows& to = routed[p % shares];
          to.rows.push_back(std::move((*batch.owned)[i]));
          to.partitions.push_back(p);
        }
        if (!batch.owned) return;
        batch.owned->clear();
        for (std::size_t w = 0; w < shares && !stopped; ++w) {
          if (workers == 0) share(0).add(routed[0]);
          else if (routed[w].rows.size() >= kRoutedRows) stopped = !pool[w]->route(std::exchange(routed[w], {}), ctx.cancel);
          if (routed[w].rows.capacity() == 0) {
            routed[w].rows.reserve(2 * kRoutedRows);
            routed[w].partitions.reserve(2 * kRoutedRows);
          }
        }
      },
      " as source");
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const std::uint64_t rows_in = *loaded;
  for (std::size_t w = 0; w < workers && !stopped; ++w) {
    if (!routed[w].rows.empty()) stopped = !pool[w]->route(std::move(routed[w]), ctx.cancel);
  }
  if (stopped || ctx.cancel.stop_requested()) return std::unexpected(std::string());
  const bool from_dataset = s.data_source == "materialize";
  if (!from_dataset && rows_in > 0) {
    diag_line(fmt::format("[window] {}: {} rows loaded from the flow ({} partitions by {})\n", id, rows_in,
                          s.partition_by.empty() ? "1" : "n", quoted_list(s.partition_by)));
  }
  if (missing_sort_fields && !missing_sort_fields->empty()) {
    emit_node_log(ctx.node, ctx.node.label, "warn", 0,
                  fmt::format("Order by: field(s) not found in the rows: {} \u2014 they do not affect the order",
                              *missing_sort_fields),
                  "panel");
  }
  const std::size_t partitions = partitioner.size();
  // Workers without a partition never start.
  for (std::size_t w = 0; w < workers && w < partitions; ++w) pool[w]->finish_input();

  std::uint64_t sent = 0;
  std::uint64_t overflow_rows = 0;
  auto last_progress = ArmClock::now();
  bool downstream_gone = false;
  // Rows go out in lists that end on a multiple of kWindowSentPerBatch rows sent, so the
  // progress counts are those of sending one row at a time.
  std::vector<Row> pending;
  auto flush = [&] {
    if (pending.empty() || downstream_gone) return;
    const std::size_t n = pending.size();
    if (send_rows(output, std::move(pending), ctx.cancel) != SendStatus::Sent) {
      downstream_gone = true;
      return;
    }
    pending = {};
    pending.reserve(kWindowSentPerBatch);
    sent += n;
    const auto now = ArmClock::now();
    if (sent % kWindowSentPerProgress == 0 || now - last_progress >= kProgressInterval) {
      emit_node_progress(ctx.node, rows_in, sent, 0, rows_per_second(sent, start));
      last_progress = now;
    }
  };
  for (std::size_t p = 0; p < partitions && !downstream_gone; ++p) {
    std::optional<ComputedPartition> part;
    if (workers == 0) part = own_share->compute(p, work);
    else part = pool[p % shares]->take(ctx.cancel);
    if (!part) break;
    overflow_rows += part->overflow_rows;
    for (Row& row : part->rows) {
      pending.push_back(std::move(row));
      if ((sent + pending.size()) % kWindowSentPerBatch == 0) flush();
      if (downstream_gone) break;
    }
    if (part->error) {
      flush();
      return std::unexpected(std::move(*part->error));
    }
  }
  flush();
  if (ctx.cancel.stop_requested()) return std::unexpected(std::string());
  unread_fields_report(unread, ctx.node);
  report_overflow_rows(ctx.node, overflow_rows);
  NodeStats stats{rows_in, sent, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
