#include "nodes/transform/join.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/config/field_records.hpp"
#include "engine/exec/lane_datasets.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "engine/exec/unread_fields.hpp"
#include "engine/exec/ordered_batch_workers.hpp"
#include "engine/exec/overflow_warning.hpp"
#include "engine/expr/arith_overflow.hpp"
#include "engine/expr/eval_scope.hpp"
#include "engine/expr/evaluate.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/expr/truth.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/rows/int_key_map.hpp"
#include "engine/rows/join_field_pairs.hpp"
#include "engine/rows/key_text_table.hpp"
#include "engine/rows/row_key.hpp"
#include "engine/rows/row_prefetch.hpp"
#include "engine/rows/row_writer.hpp"
#include "engine/rows/spent_rows.hpp"

namespace kx {
namespace {

constexpr std::size_t kJoinBatch = 1000;
constexpr std::size_t kJoinMaxWorkers = 4;

std::optional<JoinKind> join_kind(const std::string& text) {
  static const std::pair<const char*, JoinKind> kinds[] = {
      {"inner", JoinKind::Inner}, {"left", JoinKind::Left}, {"right", JoinKind::Right},
      {"full", JoinKind::Full},   {"semi", JoinKind::Semi}, {"anti", JoinKind::Anti},
      {"cross", JoinKind::Cross}, {"custom", JoinKind::Custom}};
  for (const auto& [name, kind] : kinds)
    if (text == name) return kind;
  return std::nullopt;
}

// The left and right inputs: the named ports, else the remaining ports in name order.
std::pair<std::optional<RowReceiver>, std::optional<RowReceiver>> take_join_inputs(InputPorts& inputs) {
  std::optional<RowReceiver> left;
  std::optional<RowReceiver> right;
  if (auto it = inputs.find("input_left"); it != inputs.end()) {
    left = std::move(it->second);
    inputs.erase(it);
  }
  if (auto it = inputs.find("input_right"); it != inputs.end()) {
    right = std::move(it->second);
    inputs.erase(it);
  }
  if (!left || !right) {
    std::vector<std::string> names;
    for (const auto& [name, rx] : inputs) names.push_back(name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::optional<RowReceiver>& slot = !left ? left : right;
      if (slot) break;
      slot = std::move(inputs.at(name));
      inputs.erase(name);
    }
  }
  return {std::move(left), std::move(right)};
}

class JoinRun {
public:
  JoinRun(const NodeContext& ctx, JoinSettings settings) : ctx_(ctx), s_(std::move(settings)) {}

  NodeOutcome run(InputPorts inputs, OutputPorts outputs) {
    if (auto it = outputs.find("reject"); it != outputs.end()) {
      reject_ = std::move(it->second);
      outputs.erase(it);
    }
    output_ = take_main_output(outputs).value_or(discard_output());
    auto [left, right] = take_join_inputs(inputs);
    inputs.clear();
    start_ = ArmClock::now();

    if (auto loaded = load_right(right); !loaded) return std::unexpected(loaded.error());
    if (s_.condition) for (const Row& row : right_rows_) unread_fields_observe(s_.unread_right, row);
    if (s_.kind != JoinKind::Cross && s_.kind != JoinKind::Custom) build_index();
    matched_.assign(right_rows_.size(), false);

    if (left) {
      if (auto streamed = stream_left(*left); !streamed) return std::unexpected(streamed.error());
    }
    if (!main_closed_ && (s_.kind == JoinKind::Full || s_.kind == JoinKind::Right)) {
      for (std::size_t i = 0; i < right_rows_.size() && !main_closed_; ++i) {
        if (!matched_[i]) emit(right_only_row(right_rows_[i]));
      }
      flush();
    }
    if (!right_rows_.empty()) unread_fields_report(s_.unread_left, ctx_.node);
    if (s_.unread_left.rows > 0) unread_fields_report(s_.unread_right, ctx_.node);
    report_overflow_rows(ctx_.node, overflow_.rows);  // left rows whose condition met one
    emit_node_log(ctx_.node, ctx_.node.label, "info", 0,
                  fmt::format("[join] {}: {} input rows, {} output, {} {}", s_.join_type, rows_in_, rows_out_,
                              dropped_, reject_ ? "rejected" : "dropped"),
                  "panel");
    emit_node_output_stats(ctx_.node, {{"output", rows_out_}, {"reject", dropped_}});
    NodeStats stats{rows_in_, rows_out_, dropped_, elapsed_ms_since(start_), std::nullopt};
    emit_node_completed(ctx_.node, stats);
    return stats;
  }

private:
  std::expected<void, std::string> load_right(std::optional<RowReceiver>& right) {
    if (s_.from_dataset) {
      if (right) {
        std::vector<Row> thrown;
        while (right->recv_many(thrown, kRowChannelCapacity, ctx_.cancel) > 0) thrown.clear();
        if (input_cut_off(*right, ctx_.cancel)) return cancelled();
      }
      if (!ctx_.datasets)
        return std::unexpected(fmt::format("join {}: dataset '{}' not declared in this lane", ctx_.node.node_id,
                                           s_.dataset_name));
      auto dataset = dataset_get(*ctx_.datasets, s_.dataset_name, ctx_.cancel);
      if (!dataset) return std::unexpected(fmt::format("join {}: {}", ctx_.node.node_id, dataset.error()));
      right_rows_ = (*dataset)->rows;
      rows_in_ += right_rows_.size();
      return {};
    }
    if (right) {
      // A stop ends the load between two receives; what came is not the right side.
      while (right->recv_many(right_rows_, kRowChannelCapacity, ctx_.cancel) > 0) {
      }
      if (input_cut_off(*right, ctx_.cancel)) return cancelled();
      rows_in_ += right_rows_.size();
    }
    return {};
  }

  std::unexpected<std::string> cancelled() const {
    return std::unexpected(fmt::format("join {}: cancelled", ctx_.node.node_id));
  }

  // The right rows by key, in row order: by number when every key is one Int,
  // else on one flat table of key texts.
  void build_index() {
    if (build_int_index()) return;
    const bool include_null = s_.null_rule == JoinNullKeys::Include;
    KeyPositions positions;
    std::string key;
    index_ = key_row_index(right_rows_.size(), [&](std::size_t i) -> std::optional<std::string_view> {
      row_key_at(key, right_rows_[i], s_.right_fields, positions, s_.case_sensitive);
      if (!include_null && row_key_is_null(key)) return std::nullopt;
      return key;
    });
    build_int_keys();
  }

  // With one key field whose every right value is an Int, or a Null left out: the
  // rows filed by number alone, no key text made. False, with nothing built, otherwise.
  bool build_int_index() {
    if (s_.left_fields.size() != 1 || s_.right_fields.size() != 1) return false;
    const bool include_null = s_.null_rule == JoinNullKeys::Include;
    KeyPositions positions{nullptr, {}};
    KeyPositions ahead_positions{nullptr, {}};
    IntKeyMap numbers;
    const std::size_t n = right_rows_.size();
    numbers.reserve(n);
    std::vector<std::uint32_t> key_of_row(n, kNoKeyNumber);
    // The rows were built on other cores and their keys land anywhere in the map:
    // a row's values are asked for 8 rows ahead, its key's slot 4 rows ahead.
    constexpr std::size_t kValuesAhead = 8;
    constexpr std::size_t kSlotAhead = 4;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kValuesAhead < n) prefetch_row_values<PrefetchFor::Reading>(right_rows_[i + kValuesAhead]);
      if (i + kSlotAhead < n) {
        if (auto ahead = int_key_at(right_rows_[i + kSlotAhead], s_.right_fields.front(), ahead_positions))
          numbers.prefetch(static_cast<std::uint64_t>(*ahead));
      }
      const Value* v = single_key_value(right_rows_[i], s_.right_fields.front(), positions);
      if (v == nullptr || is_null(*v)) {
        if (include_null) return false;
        continue;
      }
      if (value_kind(*v) != ValueKind::Int) return false;
      bool added = false;
      std::uint32_t& number = numbers.find_or_add(static_cast<std::uint64_t>(std::get<std::int64_t>(*v)), added);
      if (added) number = static_cast<std::uint32_t>(numbers.size() - 1);
      key_of_row[i] = number;
    }
    index_ = key_number_row_index(key_of_row, numbers.size());
    int_keys_ = std::move(numbers);
    int_keys_used_ = true;
    right_keys_all_int_ = true;
    keys_by_number_only_ = true;
    return true;
  }

  // The right rows of a key text.
  std::span<const std::size_t> rows_of_key(std::string_view key) const {
    if (!keys_by_number_only_) return index_.rows_of(key);
    // Every right key is an Int: a text finds rows only as the key of one.
    if (auto number = row_key_single_int(key)) return rows_of_int(*number).value_or(std::span<const std::size_t>{});
    return {};
  }

  // With one key field, the keys whose rows start with an Int by that number: an
  // Int's key text is fixed, so a left Int finds its rows without making the text.
  // When every key is such a number, a left Int not among them matches nothing.
  void build_int_keys() {
    if (s_.left_fields.size() != 1 || s_.right_fields.size() != 1) return;
    KeyPositions positions{nullptr, {}};
    int_keys_.reserve(index_.keys.size());
    right_keys_all_int_ = true;
    for (std::uint32_t k = 0; k < index_.keys.size(); ++k) {
      const Row& first = right_rows_[index_.rows_at(k).front()];
      const Value* v = single_key_value(first, s_.right_fields.front(), positions);
      if (v == nullptr || value_kind(*v) != ValueKind::Int) {
        right_keys_all_int_ = false;
        continue;
      }
      bool added = false;
      int_keys_.find_or_add(static_cast<std::uint64_t>(std::get<std::int64_t>(*v)), added) = k;
    }
    int_keys_used_ = true;
  }

  static const Value* single_key_value(const Row& row, const std::string& field, KeyPositions& positions) {
    if (row.schema != positions.schema || positions.at.size() != 1) {
      positions.schema = row.schema;
      positions.at.assign(1, schema_position(*row.schema, field));
    }
    return row_value_at(row, positions.at[0]);
  }

  // The row's key in `field` when it is an Int.
  static std::optional<std::int64_t> int_key_at(const Row& row, const std::string& field, KeyPositions& positions) {
    const Value* v = single_key_value(row, field, positions);
    if (v == nullptr || value_kind(*v) != ValueKind::Int) return std::nullopt;
    return std::get<std::int64_t>(*v);
  }

  // The left row's Int key, when its rows are found by number.
  std::optional<std::int64_t> int_key_of(const Row& left, KeyPositions& positions) const {
    if (!int_keys_used_) return std::nullopt;
    return int_key_at(left, s_.left_fields.front(), positions);
  }

  // The right rows of a left Int key; none when the text must decide.
  std::optional<std::span<const std::size_t>> rows_of_int(std::int64_t key) const {
    if (const std::uint32_t* k = int_keys_.find(static_cast<std::uint64_t>(key))) return index_.rows_at(*k);
    if (right_keys_all_int_) return std::span<const std::size_t>{};
    return std::nullopt;
  }

  std::expected<void, std::string> stream_left(RowReceiver& left) {
    if (s_.kind != JoinKind::Cross && s_.kind != JoinKind::Custom) return probe_left(left);
    std::vector<Row> batch;
    while (!stop_left_) {
      batch.clear();
      if (left.recv_many(batch, kJoinBatch, ctx_.cancel) == 0) break;
      for (Row& row : batch) {
        if (auto done = join_one(row); !done) return done;
        if (stop_left_) break;
        if (pending_.size() >= kJoinBatch) flush();
      }
      if (left.queued() == 0) flush();
    }
    if (!stop_left_ && input_cut_off(left, ctx_.cancel)) return cancelled();
    flush();
    return {};
  }

  void note_left_names(const Row& row) {
    if (row.schema == last_left_schema_) return;
    last_left_schema_ = row.schema;
    for (const std::string& name : row.schema->columns) {
      if (left_names_.insert(name).second) ++names_version_;
    }
  }

  std::expected<void, std::string> join_one(Row& left) {
    ++rows_in_;
    note_left_names(left);
    switch (s_.kind) {
      case JoinKind::Cross:
        for (const Row& right : right_rows_) emit(merged(left, right, false));
        return {};
      default:  // key joins go through probe_left
        return join_custom(left);
    }
  }

  std::expected<void, std::string> join_custom(Row& left) {
    unread_fields_observe(s_.unread_left, left);
    std::vector<std::size_t> matches;
    EvalScope scope;
    scope.variables = &ctx_.variables;
    overflow_.row_begins();
    for (std::size_t i = 0; i < right_rows_.size(); ++i) {
      EvalScope pair = scope;
      pair.add_input("left", left).add_input("right", right_rows_[i]);
      if (is_truthy(eval_expr(*s_.condition, pair))) matches.push_back(i);
    }
    overflow_.row_ends();
    if (matches.empty()) {
      to_reject(left);
      return {};
    }
    if (s_.duplicates_rule == JoinDuplicates::Error && matches.size() > 1)
      return std::unexpected(
          fmt::format("join {}: multiple matches for a left row (duplicates=error)", ctx_.node.node_id));
    for (std::size_t i : kept(matches)) {
      if (!emit(merged(left, right_rows_[i], false))) {
        stop_left_ = true;
        break;
      }
    }
    return {};
  }

  // Key joins probe the index a batch of left rows at a time: the key, the lookup
  // and the joined rows are made by workers (or on this thread when the machine
  // has few cores), and the batches' verdicts are taken back in input order, so
  // output, counts, flags and failures come out as on one thread. A batch is
  // made on the feeding thread in input order, which notes the left column names
  // there; each row carries the names as they stood when it came.
  enum class Verdict : std::uint8_t { Joined, PassLeft, Reject, Skip, NullKeyError, DuplicateError };

  struct ProbedRows {
    std::vector<Row> rows;                   // left rows; spent once joined or given back
    std::vector<const NameSet*> names;       // per row: the left names it is joined under
    std::vector<Verdict> verdicts;           // per row
    std::vector<std::span<const std::size_t>> kept;  // per row: the right rows joined
    std::vector<Row> joined;                 // the joined rows of all rows, in order
    std::vector<std::string> keys;           // per DuplicateError row, in order: its key
  };

  // A worker's own state: key text, positions and the writer of joined rows.
  struct Prober {
    std::string key;
    KeyPositions positions;
    KeyPositions ahead_positions;  // of the row whose key is fetched ahead
    RowWriter writer;
    SchemaRef writer_right_schema;
    const NameSet* writer_names = nullptr;
  };

  ProbedRows make_probe_batch(std::vector<Row>&& rows) {
    ProbedRows batch;
    batch.names.reserve(rows.size());
    for (const Row& row : rows) {
      if (row.schema != last_left_schema_) {
        const std::uint64_t before = names_version_;
        note_left_names(row);
        if (names_version_ != before || name_sets_.empty())
          name_sets_.push_back(std::make_unique<const NameSet>(left_names_));
      }
      batch.names.push_back(name_sets_.back().get());
    }
    batch.rows = std::move(rows);
    return batch;
  }

  // Single Int keys: the memory of a left row's first match is reached through a
  // chain (the left row's values, its key's slot, the key's place in the index, the
  // right row, its values, its texts), none of it in this core's cache. Each step is
  // fetched some rows before the next step reads it.
  static constexpr std::size_t kFetchAheadFromRows = 4096;
  static constexpr std::size_t kLeftAhead = 20, kSlotAhead = 14, kNumberAhead = 10, kStartAhead = 8,
                               kPlaceAhead = 6, kRightAhead = 4, kTextsAhead = 1;
  struct MatchFetch {
    static constexpr std::size_t kRing = 16;  // more than kNumberAhead
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};
    // The key number found for row r at r % kRing; none until it is looked up, so
    // the first rows of a batch fetch nothing for keys they have not reached.
    std::array<std::uint32_t, kRing> numbers = [] {
      std::array<std::uint32_t, kRing> none;
      none.fill(kNone);
      return none;
    }();
  };

  void fetch_ahead(Prober& prober, const std::vector<Row>& rows, std::size_t r, MatchFetch& fetch) const {
    const std::size_t n = rows.size();
    if (!int_keys_used_) return;
    if (r + kSlotAhead < n) {
      if (auto key = int_key_of(rows[r + kSlotAhead], prober.ahead_positions))
        int_keys_.prefetch(static_cast<std::uint64_t>(*key));
    }
    if (r + kNumberAhead < n) {
      const std::uint32_t* number = nullptr;
      if (auto key = int_key_of(rows[r + kNumberAhead], prober.ahead_positions))
        number = int_keys_.find(static_cast<std::uint64_t>(*key));
      fetch.numbers[(r + kNumberAhead) % MatchFetch::kRing] = number ? *number : MatchFetch::kNone;
      if (number) prefetch_to_read(&index_.starts[*number]);
    }
    const auto number_of = [&](std::size_t ahead) {
      return r + ahead < n ? fetch.numbers[(r + ahead) % MatchFetch::kRing] : MatchFetch::kNone;
    };
    if (const std::uint32_t k = number_of(kStartAhead); k != MatchFetch::kNone)
      prefetch_to_read(index_.positions.data() + index_.starts[k]);
    const auto first_match = [&](std::uint32_t k) -> const Row* {
      if (k == MatchFetch::kNone || index_.starts[k] == index_.starts[k + 1]) return nullptr;
      return &right_rows_[index_.positions[index_.starts[k]]];
    };
    if (const Row* right = first_match(number_of(kPlaceAhead))) prefetch_to_read(right);
    if (const Row* right = first_match(number_of(kRightAhead))) prefetch_row_values<PrefetchFor::Reading>(*right);
    if (const Row* right = first_match(number_of(kTextsAhead))) prefetch_row_texts<PrefetchFor::Reading>(*right);
  }

  void probe_batch(Prober& prober, ProbedRows& batch) const {
    const std::size_t n = batch.rows.size();
    batch.verdicts.assign(n, Verdict::Skip);
    batch.kept.assign(n, {});
    std::vector<Row> spent;
    MatchFetch fetch;
    row_writer_count_anew(prober.writer);
    // A small right side stays in this core's caches: nothing to fetch ahead.
    const bool fetches_ahead = right_rows_.size() >= kFetchAheadFromRows;
    for (std::size_t r = 0; r < n; ++r) {
      Row& left = batch.rows[r];
      // The left rows were built on other cores.
      if (r + kLeftAhead < n) prefetch_row_values<PrefetchFor::Writing>(batch.rows[r + kLeftAhead]);
      if (fetches_ahead) fetch_ahead(prober, batch.rows, r, fetch);
      std::span<const std::size_t> found;
      bool null_key = false;
      std::optional<std::span<const std::size_t>> by_number;
      if (auto number = int_key_of(left, prober.positions)) by_number = rows_of_int(*number);
      if (by_number) {
        found = *by_number;
      } else {
        row_key_at(prober.key, left, s_.left_fields, prober.positions, s_.case_sensitive);
        null_key = row_key_is_null(prober.key);
        if (null_key && s_.null_rule == JoinNullKeys::Error) {
          batch.verdicts[r] = Verdict::NullKeyError;
          return;  // nothing after this row is taken
        }
        if (!null_key || s_.null_rule == JoinNullKeys::Include) found = rows_of_key(prober.key);
      }
      Verdict& verdict = batch.verdicts[r];
      if (!found.empty()) {
        if (s_.kind == JoinKind::Anti) continue;
        if (s_.kind == JoinKind::Semi) {
          verdict = Verdict::PassLeft;
          continue;
        }
        if (s_.duplicates_rule == JoinDuplicates::Error && found.size() > 1) {
          verdict = Verdict::DuplicateError;
          row_key_at(prober.key, left, s_.left_fields, prober.positions, s_.case_sensitive);
          batch.keys.push_back(prober.key);
          return;
        }
        const std::span<const std::size_t> chosen = kept(found);
        for (std::size_t m = 0; m < chosen.size(); ++m) {
          // The last joined row takes the left row's values over.
          batch.joined.push_back(
              merged(prober, batch.names[r], left, right_rows_[chosen[m]], m + 1 == chosen.size()));
        }
        verdict = Verdict::Joined;
        batch.kept[r] = chosen;
        continue;
      }
      switch (s_.kind) {
        case JoinKind::Inner:
        case JoinKind::Semi:
          verdict = Verdict::Reject;
          // Without a reject port the row is done with: back to the producers here.
          if (!reject_) spent.push_back(std::move(left));
          break;
        case JoinKind::Left:
        case JoinKind::Full: verdict = Verdict::PassLeft; break;
        case JoinKind::Anti:
          // A null key under "exclude" is passed over; a key without a partner goes out.
          if (!null_key || s_.null_rule == JoinNullKeys::Include) verdict = Verdict::PassLeft;
          break;
        default: break;
      }
    }
    give_back_rows(spent);
  }

  // Takes one probed batch in input order: counts, sends and flags as the rows come.
  std::expected<void, std::string> take_probed(ProbedRows& batch) {
    std::size_t next_joined = 0;
    std::size_t next_key = 0;
    for (std::size_t r = 0; r < batch.rows.size() && !stop_left_; ++r) {
      ++rows_in_;
      switch (batch.verdicts[r]) {
        case Verdict::Joined: {
          const std::span<const std::size_t> chosen = batch.kept[r];
          for (std::size_t i : chosen) {
            if (!emit(std::move(batch.joined[next_joined++]))) break;
            matched_[i] = true;
          }
          break;
        }
        case Verdict::PassLeft:
          if (!emit(std::move(batch.rows[r]))) stop_left_ = true;
          break;
        case Verdict::Reject:
          ++dropped_;
          if (reject_) reject_->send(std::move(batch.rows[r]), ctx_.cancel);
          break;
        case Verdict::Skip: break;
        case Verdict::NullKeyError:
          return std::unexpected(
              fmt::format("join {}: null key in the left flow (field '{}')", ctx_.node.node_id, s_.left_key));
        case Verdict::DuplicateError:
          return std::unexpected(fmt::format("join {}: multiple matches for key '{}' (duplicates=error)",
                                             ctx_.node.node_id, row_key_display(batch.keys[next_key++])));
      }
    }
    return {};
  }

  std::expected<void, std::string> probe_left(RowReceiver& left) {
    const std::size_t workers = overlapping_worker_count(kJoinMaxWorkers);
    if (workers == 0) {
      Prober prober;
      std::vector<Row> rows;
      while (!stop_left_ && left.recv_many(rows, kRowChannelCapacity, ctx_.cancel) > 0) {
        ProbedRows batch = make_probe_batch(std::move(rows));
        rows = {};
        probe_batch(prober, batch);
        if (auto taken = take_probed(batch); !taken) return taken;
        flush();
      }
      if (!stop_left_ && input_cut_off(left, ctx_.cancel)) return cancelled();
      flush();
      return {};
    }
    std::vector<Prober> probers(workers);
    OrderedWorkers<ProbedRows> pool(workers, workers * 2 + 2,
                                    [this, &probers](std::size_t worker, ProbedRows& batch) {
                                      probe_batch(probers[worker], batch);
                                    });
    std::expected<void, std::string> result;
    {
      RowFeeder feeder(left, pool, ctx_.cancel,
                       [this](std::vector<Row>&& rows) { return make_probe_batch(std::move(rows)); });
      while (result && !stop_left_) {
        std::optional<ProbedRows> batch = pool.next(ctx_.cancel);
        if (!batch) break;
        result = take_probed(*batch);
        if (left.queued() == 0) flush();
      }
    }
    if (result && !stop_left_ && input_cut_off(left, ctx_.cancel)) return cancelled();
    if (result) flush();
    return result;
  }

  std::span<const std::size_t> kept(std::span<const std::size_t> matches) const {
    if (s_.duplicates_rule == JoinDuplicates::First) return matches.first(1);
    if (s_.duplicates_rule == JoinDuplicates::Last) return matches.last(1);
    return matches;
  }

  void to_reject(const Row& left) {
    ++dropped_;
    if (reject_) reject_->send(left, ctx_.cancel);
  }

  // The joined row; with `take_left` the left row's values and layout are moved
  // into it (the left row is spent), else copied.
  Row merged(Row& left, const Row& right, bool take_left) {
    if (right.schema != writer_right_schema_ || names_version_ != writer_version_) {
      writer_ = RowWriter{};
      writer_.names = join_field_names(*right.schema, left_names_, s_.right_prefix);
      writer_right_schema_ = right.schema;
      writer_version_ = names_version_;
    }
    return merged_by(writer_, left, right, take_left);
  }

  // The same on a worker, under the left names `names`.
  Row merged(Prober& prober, const NameSet* names, Row& left, const Row& right, bool take_left) const {
    if (right.schema != prober.writer_right_schema || names != prober.writer_names) {
      prober.writer = RowWriter{};
      prober.writer.names = join_field_names(*right.schema, *names, s_.right_prefix);
      prober.writer_right_schema = right.schema;
      prober.writer_names = names;
    }
    return merged_by(prober.writer, left, right, take_left);
  }

  static Row merged_by(RowWriter& writer, Row& left, const Row& right, bool take_left) {
    Row out;
    if (take_left) {
      out.values = std::move(left.values);
      out.schema = std::move(left.schema);
    } else {
      out.values.reserve(left.values.size() + right.values.size());
      out.values.assign(left.values.begin(), left.values.end());
      out.schema = left.schema;
    }
    row_copy_many(writer, out, right.values);
    return out;
  }

  Row right_only_row(const Row& right) {
    Row out = row_new();
    for (auto& [name, value] : join_field_pairs(right, left_names_, s_.right_prefix))
      row_set(out, name, std::move(value));
    return out;
  }

  // Queues a row for the main output; false once the output's receiver is gone.
  bool emit(Row row) {
    if (main_closed_) return false;
    pending_.push_back(std::move(row));
    if (pending_.size() >= kJoinBatch) flush();
    return !main_closed_;
  }

  void flush() {
    if (pending_.empty() || main_closed_) {
      pending_.clear();
      return;
    }
    const std::size_t n = pending_.size();
    if (send_rows(output_, std::move(pending_), ctx_.cancel) == SendStatus::Sent) {
      rows_out_ += n;
    } else {
      main_closed_ = true;
      stop_left_ = true;
    }
    pending_ = {};
    pending_.reserve(kJoinBatch);
  }

  const NodeContext& ctx_;
  JoinSettings s_;
  std::optional<RowSender> reject_;
  RowSender output_;
  ArmClock::time_point start_;
  std::vector<Row> right_rows_;
  KeyRowIndex index_;
  IntKeyMap int_keys_;               // single Int keys: key number by the Int
  bool int_keys_used_ = false;
  bool right_keys_all_int_ = false;  // every key number is in int_keys_
  bool keys_by_number_only_ = false;  // index_ has no key texts: every key is in int_keys_
  // The left names as they grew, for the rows joined under each; made on the
  // feeding thread, read by the workers, never changed once made.
  std::vector<std::unique_ptr<const NameSet>> name_sets_;
  std::vector<bool> matched_;
  NameSet left_names_;
  SchemaRef last_left_schema_;
  std::uint64_t names_version_ = 0;
  RowWriter writer_;
  SchemaRef writer_right_schema_;
  std::uint64_t writer_version_ = 0;
  std::vector<Row> pending_;
  bool main_closed_ = false;
  bool stop_left_ = false;
  std::uint64_t rows_in_ = 0;
  std::uint64_t rows_out_ = 0;
  std::uint64_t dropped_ = 0;
  OverflowRows overflow_;  // the custom condition, by left row
};

}  // namespace

std::expected<JoinSettings, std::string> read_join_settings(const NodeSpec& spec, const std::string& node_id) {
  JoinSettings s;
  s.join_type = get_prop_str(spec, "join_type", "inner");
  s.left_key = get_prop_str(spec, "leftKey", "");
  const std::string right_key = get_prop_str(spec, "rightKey", "");
  const Json* composite = get_prop(spec, "compositeKeys");
  note_prop_default(spec, "compositeKeys", "[]");
  if (!s.left_key.empty()) s.left_fields.push_back(s.left_key);
  if (!right_key.empty()) s.right_fields.push_back(right_key);
  if (composite) {
    for (const CompositeKeyRaw& pair : composite_keys_from_setting(*composite)) {
      if (!pair.left.empty()) s.left_fields.push_back(pair.left);
      if (!pair.right.empty()) s.right_fields.push_back(pair.right);
    }
  }
  s.case_sensitive = get_prop_bool(spec, "caseSensitive", true);
  s.right_prefix = get_prop_str(spec, "rightPrefix", "r_");
  s.duplicates = get_prop_str(spec, "duplicates", "all");
  s.null_keys = get_prop_str(spec, "nullKeys", "exclude");
  s.duplicates_rule = s.duplicates == "first"   ? JoinDuplicates::First
                      : s.duplicates == "last"  ? JoinDuplicates::Last
                      : s.duplicates == "error" ? JoinDuplicates::Error
                                                : JoinDuplicates::All;
  s.null_rule = s.null_keys == "include" ? JoinNullKeys::Include
                : s.null_keys == "error" ? JoinNullKeys::Error
                                         : JoinNullKeys::Exclude;
  const std::string source = get_prop_str(spec, "rightSource", "stream");
  s.dataset_name = get_prop_str(spec, "materializeName", "");
  if (const Json* condition = get_config(spec, "condition"); condition && !condition->is_null()) {
    auto tree = expr_node_from_json(*condition);
    if (!tree) return std::unexpected(fmt::format("join {}: invalid custom condition: {}", node_id, tree.error()));
    s.condition = std::move(*tree);
    unread_fields_add_input_tree(s.unread_left, *condition, "left");
    unread_fields_add_input_tree(s.unread_right, *condition, "right");
  }

  if (source == "materialize") {
    if (s.dataset_name.empty())
      return std::unexpected(fmt::format(
          "join {}: right source 'Materialize' without a dataset name. Select it in the panel.", node_id));
    s.from_dataset = true;
  } else if (source == "inline") {
    return std::unexpected(fmt::format("join {}: the 'inline query' right source is not supported. Put a DB Source "
                                       "on the right input (or in a Materialize).",
                                       node_id));
  } else if (source != "stream") {
    return std::unexpected(fmt::format("join {}: unknown right source '{}'", node_id, source));
  }
  auto kind = join_kind(s.join_type);
  if (!kind) return std::unexpected(fmt::format("join {}: unknown join type '{}'", node_id, s.join_type));
  if (*kind == JoinKind::Custom && !s.condition)
    return std::unexpected(fmt::format("join {}: the custom join has no condition. Write it in the panel (e.g. "
                                       "left.price >= right.min_price).",
                                       node_id));
  s.kind = *kind;
  return s;
}

NodeOutcome run_join(const NodeContext& ctx, InputPorts inputs, OutputPorts outputs) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("join {}: {}", node_id, spec.error()));
  auto settings = read_join_settings(*spec, node_id);
  if (!settings) return std::unexpected(settings.error());
  if (auto end = settings_read(ctx, *spec, "join")) return *end;
  JoinRun run(ctx, std::move(*settings));
  return run.run(std::move(inputs), std::move(outputs));
}

}  // namespace kx
