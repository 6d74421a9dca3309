#include "nodes/file/sink_file.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "nodes/arm_clock.hpp"
#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/intake_addition.hpp"
#include "engine/exec/intake_ledger.hpp"
#include "engine/exec/node_events.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/exec/node_texts.hpp"
#include "engine/exec/ordered_batch_workers.hpp"
#include "engine/exec/preview_writes.hpp"
#include "nodes/file/file_encoding.hpp"
#include "nodes/file/file_row_writer.hpp"
#include "nodes/file/file_sink_actions.hpp"
#include "nodes/file/file_sink_partitions.hpp"
#include "nodes/file/file_sink_settings.hpp"
#include "nodes/output_target.hpp"
#include "nodes/preview_file_text.hpp"
#include "nodes/render_folder.hpp"
#include "nodes/file/path_template.hpp"
#include "nodes/row_rendering.hpp"
#include "engine/plan/field_mapping.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row_prefetch.hpp"
#include "engine/rows/spent_rows.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

constexpr std::size_t kMaxOpenFiles = 1000;
constexpr std::size_t kSinkBatch = 256;
constexpr std::uint64_t kSinkFileProgressEveryRows = 500;
constexpr std::uint64_t kProgressClockEveryRows = 64;
constexpr std::size_t kSinkMaxWorkers = 4;
constexpr std::uint64_t kSinkRowsBeforeWorkers = 4096;

using Clock = std::chrono::steady_clock;

// The columns of a table written without a mapping: the fields the plan knows arrive,
// then those of the first row that it does not name, in the row's order.
std::vector<std::string> table_columns(const std::vector<std::string>& known, const std::vector<std::string>& first) {
  std::vector<std::string> out = known;
  std::unordered_set<std::string_view> taken(known.begin(), known.end());
  for (const std::string& name : first)
    if (taken.insert(name).second) out.push_back(name);
  return out;
}

// A field of the row that the file's columns do not hold: a header written once has no
// place for it, so the row is refused rather than written without it.
std::optional<std::string> field_outside_columns(std::span<const std::string> columns, const Row& row) {
  // Wide rows are looked up in a set, so the check does not grow with the square of the columns.
  std::unordered_set<std::string_view> known;
  if (columns.size() > 32) known.insert(columns.begin(), columns.end());
  const auto is_column = [&](const std::string& name) {
    return columns.size() > 32 ? known.contains(name) : std::find(columns.begin(), columns.end(), name) != columns.end();
  };
  for (const std::string& name : row.schema->columns) {
    if (!is_column(name))
      return fmt::format("a row has the field '{}', which is not one of the file's columns ({}): choose the file's "
                         "columns in the Mapping tab",
                         name, fmt::join(columns, ", "));
  }
  return std::nullopt;
}

// Whether the rows of `schema` were checked against the run's columns already.
struct CheckedLayout {
  SchemaRef schema;
  std::optional<std::string> check(std::span<const std::string> columns, const Row& row) {
    if (row.schema == schema) return std::nullopt;
    auto outside = field_outside_columns(columns, row);
    if (!outside) schema = row.schema;
    return outside;
  }
};

// One batch of rows with their lines, formatted (and encoded) on a worker.
struct FormattedRows {
  std::vector<Row> rows;  // emptied (given back) on the worker when the sink reads them no more
  std::size_t count = 0;
  std::shared_ptr<const std::vector<std::string>> columns;  // the run's column list, once known
  std::size_t columns_from = 0;  // rows before it are formatted over no columns
  std::string bytes;             // the lines, one after another
  std::vector<std::size_t> ends;  // where each row's line ends in `bytes`
  std::vector<std::uint64_t> replaced;  // per row, characters written as '?' (encodings other than UTF-8)
  std::size_t failed_at = std::numeric_limits<std::size_t>::max();  // the row whose line failed to encode
  std::string failure;
};

// What a worker keeps between batches.
struct LineFormatter {
  ColumnPositions positions;
  std::string value_text;
  std::string line;  // one line before encoding
  std::optional<FieldMapping> mapping;  // the worker's own copy of the column mapping, with its failure counts
  Row mapped;  // the mapped row, reused
  CheckedLayout checked;
};

// The state of one run of the sink.
class SinkRun {
public:
  SinkRun(const NodeContext& ctx, FileSinkSettings settings, PartitionRule rule, std::string path_template)
      : ctx_(ctx), settings_(std::move(settings)), rule_(std::move(rule)), template_(std::move(path_template)) {
    start_clock_ = local_now();
    start_ = Clock::now();
    last_progress_ = start_;
    columns_ = list_mapping_outputs(settings_.mapping);
    const bool table = settings_.format == "csv" || settings_.format == "tsv" || settings_.format == "excel";
    checks_fields_ = table && !settings_.raw && settings_.mapping.entries.empty();
  }

  // Under a preview the files are rendered in a private folder and shown, never put
  // in place; nothing runs after them.
  std::expected<void, std::string> render_for_preview() {
    preview_ = std::make_unique<RenderFolder>();
    if (preview_->path.empty()) return std::unexpected(std::string("cannot create a temporary folder for the preview"));
    PreviewWrites& writes = *ctx_.preview_writes;
    writes.target(fmt::format("{}: {}, {}", template_, settings_.raw ? "raw field" : settings_.format,
                              write_mode_name(settings_.write_mode)));
    if (!settings_.post_command.empty()) writes.target(fmt::format("then runs: {}", settings_.post_command));
    if (!settings_.webhook_url.empty()) writes.target(fmt::format("then calls: {}", settings_.webhook_url));
    return {};
  }

  std::expected<void, std::string> open_initial() {
    if (rule_.kind != PartitionKind::None && rule_.kind != PartitionKind::Size) return {};
    auto opened = open_under(rule_.kind == PartitionKind::Size ? "1" : "");
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (rule_.kind == PartitionKind::None) only_target_ = *opened;
    return {};
  }

  // The rows of one received batch, in order, up to the first failure.
  std::expected<void, std::string> take_batch(std::vector<Row>& rows, bool keep) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i + 2 < rows.size()) prefetch_row_values<PrefetchFor::Reading>(rows[i + 2]);
      if (i + 1 < rows.size()) prefetch_row_texts<PrefetchFor::Reading>(rows[i + 1]);
      if (auto taken = take(rows[i], keep, i + 1 == rows.size()); !taken) return taken;
    }
    return {};
  }

  std::expected<void, std::string> take(Row& row, bool keep, bool last_of_batch) {
    ++received_;
    FileTarget* target = only_target_;
    if (!target) {
      auto key = partition_key(row);
      if (!key) return std::unexpected(std::move(key.error()));
      auto found = find_or_open(*key);
      if (!found) return std::unexpected(std::move(found.error()));
      target = *found;
    }
    if (keep) kept_.push_back(row);
    if (!settings_.raw) {
      if (!settings_.mapping.entries.empty()) {
        // The row is done with after this: its values move over, and its storage
        // holds the next row's mapping.
        map_row_into(settings_.mapping, row, mapped_, true);
        std::swap(row, mapped_);
      }
      if (columns_.empty() && !row.schema->columns.empty())
        columns_ = table_columns(settings_.input_fields, row.schema->columns);
      if (checks_fields_) {
        if (auto outside = checked_.check(columns_, row)) return std::unexpected(std::move(*outside));
      }
    }
    if (auto w = write_file_row(*target, row, columns_, hints_, settings_); !w) return w;
    report_progress(last_of_batch);
    return {};
  }

  // Delimited rows: a line depends on nothing but its row, the column mapping and
  // the run's column list.
  bool formats_on_workers() const {
    return !settings_.raw && (settings_.format == "csv" || settings_.format == "tsv");
  }

  std::uint64_t received() const { return received_; }

  // The rest of the input: the lines are formatted on the workers and written here
  // in input order, row by row as take writes them, so the files, counts, progress
  // and the first failure are those of one thread.
  std::expected<void, std::string> take_on_workers(RowReceiver& input, std::size_t workers, bool keep) {
    const bool reads_rows = keep || !only_target_;
    const CsvQuoting quoting = csv_quoting(settings_.delimiter, settings_.quote);
    const bool utf8 = is_utf8_encoding(settings_.encoding);
    std::vector<LineFormatter> formatters(workers);
    if (!settings_.mapping.entries.empty()) {
      for (LineFormatter& f : formatters) {
        f.mapping = settings_.mapping;
        f.mapping->failures.clear();
      }
    }
    auto taken = take_formatted(input, formatters, quoting, utf8, reads_rows, keep);
    // Every row mapped on a worker counts its conversions as if mapped here.
    for (const LineFormatter& f : formatters) {
      if (!f.mapping) continue;
      for (const auto& [name, failure] : f.mapping->failures) {
        auto it = settings_.mapping.failures.try_emplace(name, ConversionFailures{0, failure.type}).first;
        it->second.count += failure.count;
      }
    }
    return taken;
  }

  // The pool of take_on_workers, one formatter per worker.
  std::expected<void, std::string> take_formatted(RowReceiver& input, std::vector<LineFormatter>& formatters,
                                                  const CsvQuoting& quoting, bool utf8, bool reads_rows, bool keep) {
    OrderedWorkers<FormattedRows> pool(formatters.size(), formatters.size() * 2 + 2,
                                       [&](std::size_t worker, FormattedRows& batch) {
                                         format_batch(batch, formatters[worker], quoting, utf8, !reads_rows);
                                         if (!reads_rows) give_back_rows(batch.rows);
                                       });
    // Runs on the feeder thread, in input order: the first row with columns fixes
    // the list, as take does.
    std::shared_ptr<const std::vector<std::string>> columns;
    if (!columns_.empty()) columns = std::make_shared<const std::vector<std::string>>(columns_);
    const auto make_batch = [this, &columns](std::vector<Row>&& rows) {
      FormattedRows batch;
      batch.count = rows.size();
      if (!columns) {
        batch.columns_from = batch.count;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          if (rows[i].schema->columns.empty()) continue;
          columns = std::make_shared<const std::vector<std::string>>(
              table_columns(settings_.input_fields, rows[i].schema->columns));
          batch.columns_from = i;
          break;
        }
      }
      batch.columns = columns;
      batch.rows = std::move(rows);
      return batch;
    };
    RowFeeder feeder(input, pool, ctx_.cancel, make_batch);
    while (std::optional<FormattedRows> batch = pool.next(ctx_.cancel)) {
      if (auto written = write_formatted(*batch, keep); !written) return written;
      give_back_rows(batch->rows);
    }
    return {};
  }

  // Closes every open file and, when every node upstream of the sink ended well
  // (however far back), puts the files in place, all or none; then the warnings, the command and the webhook; the result
  // rows go out last. A failure leaves every file as it was.
  NodeOutcome finish(const std::optional<RowSender>& output) {
    if (auto closed = close_all(); !closed) return fail(closed.error());
    if (ctx_.completion_registry) {
      const auto failed = await_upstream(*ctx_.completion_registry, ctx_.node.node_id, ctx_.cancel);
      if (ctx_.cancel.stop_requested()) return fail("cancelled");
      if (!failed.empty() && ctx_.stop_signal.is_cut())
        return fail(fmt::format("the run was stopped before its input was complete (node {} was cut off): the files "
                                "were left as they were",
                                fmt::join(failed, ", ")));
      if (!failed.empty())
        return fail(fmt::format("the input is incomplete (node {} failed): the files were left as they were",
                                fmt::join(failed, ", ")));
    }
    // An abandoned run puts nothing in place, even once every row has come.
    if (ctx_.cancel.stop_requested() || ctx_.stop_signal.is_abandoned()) return fail("cancelled");
    if (commits_intake() && closed_.size() == 1) {
      auto kept = add_releasing();
      if (!kept) return fail(kept.error());
      add_written(std::move(*kept));
    } else {
      auto kept = keep_closed_files(std::move(closed_));
      closed_.clear();
      if (!kept) return fail(kept.error());
      for (WrittenFile& file : *kept) add_written(std::move(file));
    }
    std::sort(written_.begin(), written_.end(),
              [](const WrittenFile& a, const WrittenFile& b) { return a.path < b.path; });

    if (unmappable_ > 0)
      sink_file_warning(ctx_, fmt::format("{} character(s) cannot be represented in {} and were written as '?'",
                                          unmappable_, settings_.encoding));
    if (unknown_dates_ > 0)
      sink_file_warning(ctx_, fmt::format("{} row(s) without a readable date in the partition field went to the "
                                          "'_unknown' partition",
                                          unknown_dates_));
    for (const std::string& line : mapping_conversion_warnings(settings_.mapping))
      sink_file_warning(ctx_, node_named_text(ctx_.node, line));

    if (!written_.empty()) {
      if (auto done = run_post_write_commands(ctx_, settings_.post_command, written_); !done)
        return fail(done.error());
    }

    const std::uint64_t duration = elapsed_ms_since(start_);
    std::uint64_t rows_written = 0;
    for (const WrittenFile& f : written_) rows_written += f.rows;
    const std::string completed_at = rfc3339_text(local_now());

    if (!settings_.webhook_url.empty()) {
      const std::string body = completion_webhook_body(ctx_, rows_written, completed_at, written_);
      if (auto warning = post_completion_webhook(settings_.webhook_url, body)) sink_file_warning(ctx_, *warning);
    }

    if (output && !output->is_closed()) {
      std::vector<Row> rows;
      if (settings_.replay) {
        rows = std::move(kept_);
      } else if (written_.empty()) {
        rows.push_back(result_row(0, 0, "", completed_at, duration));
      } else {
        for (const WrittenFile& f : written_)
          rows.push_back(result_row(f.rows, f.bytes, f.path, completed_at, f.elapsed_ms));
      }
      if (send_rows(*output, std::move(rows), ctx_.cancel) == SendStatus::Cancelled) return fail("cancelled");
    }

    NodeStats stats;
    stats.rows_in = received_;
    stats.rows_out = rows_written;
    stats.elapsed_ms = duration;
    emit_node_completed(ctx_.node, stats);
    return stats;
  }

  // Every open file closed (a delimited one with its header), none in place yet.
  std::expected<void, std::string> close_all() {
    only_target_ = nullptr;
    for (const std::string& key : order_) {
      auto it = open_.find(key);
      if (auto header = write_header_of_empty_file(it->second); !header) return header;
      if (auto closed = close_target(it->second); !closed) return closed;
      open_.erase(it);
    }
    order_.clear();
    return {};
  }

  // A preview's end: every file closed and shown with the rows it took.
  NodeOutcome finish_preview() {
    if (auto closed = close_all(); !closed) return fail(closed.error());
    auto kept = keep_closed_files(std::move(closed_));
    closed_.clear();
    if (!kept) return fail(kept.error());
    for (const WrittenFile& file : *kept) {
      auto bytes = read_rendered_file(file.path);
      if (!bytes) return fail(bytes.error());
      auto shown = shown_paths_.find(file.path);
      Row write = row_new();
      row_insert(write, "file", shown != shown_paths_.end() ? shown->second : file.path);
      row_insert(write, "rows", static_cast<std::int64_t>(file.rows));
      row_insert(write, "bytes", static_cast<std::int64_t>(file.bytes));
      row_insert(write, "content", preview_file_text(*bytes, settings_.encoding, is_workbook_target(settings_)));
      ctx_.preview_writes->record(std::move(write));
    }
    NodeStats stats;
    stats.rows_in = received_;
    stats.elapsed_ms = elapsed_ms_since(start_);
    emit_node_completed(ctx_.node, stats);
    return stats;
  }

  // Append into one file behind a listener's ledger: each addition releases the
  // journal entries whose rows it completes.
  bool commits_intake() const {
    return ctx_.intake_ledger && settings_.write_mode == WriteMode::Append && rule_.kind == PartitionKind::None;
  }
  // ... and adds the rows taken so far every append interval, while the run goes on.
  bool appends_in_steps() const { return commits_intake() && settings_.append_interval_ms > 0; }
  std::chrono::milliseconds append_interval() const { return std::chrono::milliseconds(settings_.append_interval_ms); }

  // Adds the rows taken since the last step to the target and goes on in a fresh
  // temporary file.
  std::expected<void, std::string> append_step() {
    if (!only_target_ || only_target_->rows == 0) return {};
    only_target_ = nullptr;
    auto it = open_.find(order_.front());
    auto closed = close_target(it->second);
    open_.erase(it);
    order_.clear();
    if (!closed) return closed;
    auto kept = add_releasing();
    if (!kept) return std::unexpected(std::move(kept.error()));
    add_written(std::move(*kept));
    return open_initial();
  }

  NodeOutcome fail(std::string_view message) const {
    return std::unexpected(sink_file_error(ctx_.node.node_id, message));
  }

private:
  // The one closed file added to its target in one step under its lock, with a
  // write-ahead record of the addition and of the entries its rows complete; once it
  // is on disk the entries go from the journal, then the record. A crash in between
  // leaves the record, which the journal's next open settles.
  std::expected<WrittenFile, std::string> add_releasing() {
    ClosedFile file = std::move(closed_.front());
    closed_.clear();
    IntakeLedger& ledger = *ctx_.intake_ledger;
    const std::optional<IntakeJournal> journal = ledger.journal();
    const std::vector<std::uint64_t> ids = journal ? ledger.completed_by(received_) : std::vector<std::uint64_t>{};
    const std::filesystem::path record = journal ? intake_addition_path(journal->path()) : std::filesystem::path();
    bool added_here = false;
    auto kept = append_closed_file_durably(std::move(file), [&](const AppendStart& a) -> std::expected<void, std::string> {
      added_here = true;
      if (ids.empty() || a.length == 0) return {};
      auto addition = describe_intake_addition(a.source, a.offset, a.length, a.target, a.size_before, ids);
      if (!addition) return std::unexpected(std::move(addition.error()));
      return record_intake_addition(record, *addition);
    });
    // A failed addition leaves its record, if any, for the next open to settle.
    if (!kept || !added_here || ids.empty()) return kept;
    if (auto released = journal->release(ids); !released)
      return std::unexpected(fmt::format("intake journal \u2014 {}", released.error()));
    if (auto dropped = drop_intake_addition(record); !dropped)
      return std::unexpected(fmt::format("intake journal \u2014 {}", dropped.error()));
    ledger.released_first(ids.size());
    return kept;
  }

  // A delimited file that took no rows still opens with its header when the columns
  // are known: chosen in the mapping, or the fields the plan says arrive.
  std::expected<void, std::string> write_header_of_empty_file(FileTarget& target) {
    if (settings_.raw || target.rows > 0 || target.header_done) return {};
    if (settings_.format != "csv" && settings_.format != "tsv") return {};
    if (columns_.empty()) columns_ = settings_.input_fields;
    if (columns_.empty()) return {};
    return write_delimited_header(target, columns_, settings_);
  }

  // With `take_rows` the sink reads the batch's rows no more: mapped values are
  // moved out of them.
  void format_batch(FormattedRows& batch, LineFormatter& formatter, const CsvQuoting& quoting, bool utf8,
                    bool take_rows) const {
    batch.ends.reserve(batch.count);
    if (!utf8) batch.replaced.reserve(batch.count);
    const std::span<const std::string> none;
    for (std::size_t i = 0; i < batch.count; ++i) {
      // The rows were built on other cores: fetch values a few rows ahead.
      if (i + 4 < batch.count) prefetch_row_values<PrefetchFor::Reading>(batch.rows[i + 4]);
      if (i + 2 < batch.count) prefetch_row_texts<PrefetchFor::Reading>(batch.rows[i + 2]);
      const std::span<const std::string> columns = i < batch.columns_from ? none : *batch.columns;
      const Row* row = &batch.rows[i];
      if (formatter.mapping) {
        map_row_into(*formatter.mapping, batch.rows[i], formatter.mapped, take_rows);
        row = &formatter.mapped;
      } else if (checks_fields_ && i >= batch.columns_from) {
        if (auto outside = formatter.checked.check(columns, *row)) {
          batch.failed_at = i;
          batch.failure = std::move(*outside);
          return;
        }
      }
      if (utf8) {
        append_delimited_line(batch.bytes, *row, columns, formatter.positions, quoting, settings_.line_ending,
                              formatter.value_text);
      } else {
        formatter.line.clear();
        append_delimited_line(formatter.line, *row, columns, formatter.positions, quoting, settings_.line_ending,
                              formatter.value_text);
        auto encoded = encode_text_without_bom(formatter.line, settings_.encoding);
        if (!encoded) {
          batch.failed_at = i;
          batch.failure = std::move(encoded.error());
          return;
        }
        batch.bytes += encoded->bytes;
        batch.replaced.push_back(encoded->replaced);
      }
      batch.ends.push_back(batch.bytes.size());
      // The mapped row goes back in place of the spent one, so its storage (and the
      // texts' room) returns to the producers with the batch.
      if (formatter.mapping && take_rows) std::swap(batch.rows[i], formatter.mapped);
    }
  }

  // The steps of take over formatted lines, up to the first failure.
  std::expected<void, std::string> write_formatted(FormattedRows& batch, bool keep) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < batch.count; ++i) {
      ++received_;
      FileTarget* target = only_target_;
      if (!target) {
        auto key = partition_key(batch.rows[i]);
        if (!key) return std::unexpected(std::move(key.error()));
        auto found = find_or_open(*key);
        if (!found) return std::unexpected(std::move(found.error()));
        target = *found;
      }
      if (keep) kept_.push_back(batch.rows[i]);
      if (columns_.empty() && i >= batch.columns_from) columns_ = *batch.columns;
      if (auto header = write_delimited_header(*target, columns_, settings_); !header) return header;
      if (i == batch.failed_at) return std::unexpected(std::move(batch.failure));
      const std::string_view line = std::string_view(batch.bytes).substr(begin, batch.ends[i] - begin);
      begin = batch.ends[i];
      if (!batch.replaced.empty()) target->unmappable += batch.replaced[i];
      if (auto written = write_delimited_line(*target, line); !written) return written;
      target->rows += 1;
      report_progress(i + 1 == batch.count);
    }
    return {};
  }

  // A file added to in steps counts once, with every step's rows.
  void add_written(WrittenFile file) {
    auto same = std::find_if(written_.begin(), written_.end(), [&](const WrittenFile& f) { return f.path == file.path; });
    if (same == written_.end()) return written_.push_back(std::move(file));
    same->rows += file.rows;
    same->bytes += file.bytes;
    same->elapsed_ms = file.elapsed_ms;
  }

  std::expected<std::string, std::string> partition_key(const Row& row) {
    switch (rule_.kind) {
      case PartitionKind::None: return std::string();
      case PartitionKind::Field: {
        const Value* v = row_get(row, rule_.field);
        return sanitize_partition_value(v ? value_to_text(*v) : std::string());
      }
      case PartitionKind::Date: {
        if (auto key = date_partition_key(row_get(row, rule_.timestamp_field), rule_)) return std::move(*key);
        ++unknown_dates_;
        return std::string("_unknown");
      }
      case PartitionKind::Size: {
        std::string key = std::to_string(seq_);
        auto it = open_.find(key);
        if (it != open_.end() && it->second.bytes >= rule_.max_bytes && it->second.rows >= 1) {
          auto closed = close_target(it->second);
          open_.erase(it);
          std::erase(order_, key);
          if (!closed) return std::unexpected(std::move(closed.error()));
          ++seq_;
          key = std::to_string(seq_);
        }
        return key;
      }
    }
    return std::string();
  }

  std::expected<FileTarget*, std::string> find_or_open(const std::string& key) {
    if (auto it = open_.find(key); it != open_.end()) return &it->second;
    if (open_.size() >= kMaxOpenFiles)
      return std::unexpected(fmt::format(
          "more than {} partitions open at once: choose a field with fewer distinct values", kMaxOpenFiles));
    return open_under(key);
  }

  std::expected<FileTarget*, std::string> open_under(const std::string& key) {
    std::string path = expand_file_tokens(template_, key, start_clock_.wall);
    if (preview_) {
      std::error_code ec;
      if (settings_.write_mode == WriteMode::Error && std::filesystem::exists(path, ec))
        return std::unexpected(already_exists_text(path));
      std::string rendered =
          (preview_->path / fmt::format("{}-{}", shown_paths_.size(), std::filesystem::path(path).filename().string()))
              .string();
      shown_paths_.emplace(rendered, std::move(path));
      path = std::move(rendered);
    }
    auto target = open_file_target(settings_, path, &swept_);
    if (!target) return std::unexpected(std::move(target.error()));
    order_.push_back(key);
    return &open_.try_emplace(key, std::move(*target)).first->second;
  }

  // The file stays out of place until finish keeps it with the others.
  std::expected<void, std::string> close_target(FileTarget& target) {
    unmappable_ += target.unmappable;
    auto closed = close_file_target_unkept(std::move(target), settings_);
    if (!closed) return std::unexpected(std::move(closed.error()));
    closed_.push_back(std::move(*closed));
    return {};
  }

  // Progress at every 500th row, or once 500 ms have passed. The clock is read at
  // every 64th row and at a batch's last row only: a quick flow does not pay for it
  // row by row, and a slow one comes in small batches.
  void report_progress(bool last_of_batch) {
    const bool counted = received_ % kSinkFileProgressEveryRows == 0;
    if (!counted && !last_of_batch && received_ % kProgressClockEveryRows != 0) return;
    const auto now = Clock::now();
    if (!counted && now - last_progress_ < kProgressInterval) return;
    last_progress_ = now;
    emit_node_progress(ctx_.node, received_, received_, 0, rows_per_second(received_, start_));
  }

  static Row result_row(std::uint64_t rows, std::uint64_t bytes, std::string path, const std::string& completed_at,
                        std::uint64_t duration_ms) {
    Row row = row_new();
    row_insert(row, "status", std::string("ok"));
    row_insert(row, "rows_written", static_cast<std::int64_t>(rows));
    row_insert(row, "bytes_written", static_cast<std::int64_t>(bytes));
    row_insert(row, "file_path", std::move(path));
    row_insert(row, "completed_at", DateTime{completed_at});
    row_insert(row, "error_message", std::string());
    row_insert(row, "duration_ms", static_cast<std::int64_t>(duration_ms));
    return row;
  }

  const NodeContext& ctx_;
  FileSinkSettings settings_;
  PartitionRule rule_;
  std::string template_;
  SinkClock start_clock_;
  Clock::time_point start_;
  Clock::time_point last_progress_;
  std::unordered_map<std::string, FileTarget> open_;
  FileTarget* only_target_ = nullptr;  // the one file of an unpartitioned run
  std::vector<std::string> order_;  // keys of the open files in the order of first use
  std::vector<ClosedFile> closed_;  // closed, not yet in place
  SweptFolders swept_;
  std::vector<WrittenFile> written_;
  std::uint64_t seq_ = 1;
  std::uint64_t received_ = 0;
  std::uint64_t unknown_dates_ = 0;
  std::uint64_t unmappable_ = 0;
  std::vector<std::string> columns_;
  bool checks_fields_ = false;  // a table format without a mapping: each row's fields must be columns
  CheckedLayout checked_;
  ColumnHints hints_;
  std::vector<Row> kept_;
  Row mapped_;  // take's mapped row, reused
  std::unique_ptr<RenderFolder> preview_;  // a preview's files, in place of the targets
  std::map<std::string, std::string> shown_paths_;  // a preview's file → the target it stands for
};

const std::vector<std::string>& reserved_tokens() {
  static const std::vector<std::string> names = {"date", "datetime", "uuid", "partition", "seq"};
  return names;
}

}  // namespace

SinkFileWorkers default_sink_file_workers() {
  return SinkFileWorkers{ordered_worker_count(kSinkMaxWorkers), kSinkRowsBeforeWorkers};
}

NodeOutcome run_sink_file(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output) {
  return run_sink_file(ctx, std::move(input), std::move(output), default_sink_file_workers());
}

NodeOutcome run_sink_file(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output,
                          SinkFileWorkers workers) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(sink_file_error(id, spec.error()));
  auto settings = read_file_sink_settings(*spec);
  if (!settings) return std::unexpected(sink_file_error(id, settings.error()));
  auto rule = read_partition_rule(*spec, *settings);
  if (!rule) return std::unexpected(sink_file_error(id, rule.error()));
  if (settings->path.empty()) return std::unexpected(fmt::format("sink_file {}: output file path not specified.", id));
  auto path_template = expand_path_vars(settings->path, ctx.variables, reserved_tokens());
  if (!path_template) return std::unexpected(sink_file_error(id, path_template.error()));
  if (auto end = settings_read(ctx, *spec, "sink_file")) return *end;

  const bool keep_rows = settings->replay && output.has_value();
  SinkRun run(ctx, std::move(*settings), std::move(*rule), std::move(*path_template));
  if (ctx.preview_writes)
    if (auto rendered = run.render_for_preview(); !rendered) return run.fail(rendered.error());
  if (auto opened = run.open_initial(); !opened) return run.fail(opened.error());
  const bool in_steps = run.appends_in_steps();
  if (in_steps)
    emit_node_log(ctx.node, ctx.node.label, "info", 0,
                  fmt::format("File Output: adds its rows to the file every {} ms while the run goes on",
                              run.append_interval().count()),
                  "panel");
  if (!run.formats_on_workers() || in_steps) workers.workers = 0;
  auto next_step = Clock::now() + run.append_interval();
  std::vector<Row> rows;
  while (true) {
    if (workers.workers > 0 && run.received() >= workers.after_rows) {
      if (auto taken = run.take_on_workers(input, workers.workers, keep_rows); !taken) return run.fail(taken.error());
      break;
    }
    const std::size_t got = in_steps ? input.recv_many_until(rows, kSinkBatch, next_step, ctx.cancel)
                                     : input.recv_many(rows, kSinkBatch, ctx.cancel);
    if (got == 0 && (!in_steps || input.at_end() || ctx.cancel.stop_requested())) break;
    if (auto taken = run.take_batch(rows, keep_rows); !taken) return run.fail(taken.error());
    give_back_rows(rows);
    if (in_steps && Clock::now() >= next_step && !ctx.stop_signal.is_abandoned()) {
      if (auto added = run.append_step(); !added) return run.fail(added.error());
      next_step = Clock::now() + run.append_interval();
    }
  }
  if (ctx.cancel.stop_requested()) return run.fail("cancelled");
  return ctx.preview_writes ? run.finish_preview() : run.finish(output);
}

}  // namespace kx
