/*
 * Computes the window columns of one partition and writes them into its rows. window_run checks
 * each definition, has compute build a whole column for it, and touches the rows only once all
 * columns exist. compute chooses by function name: functions that need just the row's position or
 * a condition return early, the others read their field through one FieldView. Nothing here splits
 * or sorts, so the rows must already be a single partition in its final order.
 */
#include "nodes/analytics/window_functions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "engine/expr/arith_overflow.hpp"
#include "engine/expr/date_parse.hpp"
#include "nodes/analytics/compiled_condition.hpp"
#include "nodes/analytics/sample_variance.hpp"
#include "engine/plan/node_config_entry.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/rows/row_number_projections.hpp"
#include "engine/rows/row_writer.hpp"
#include "engine/text/split_trimmed_list.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

using Column = std::vector<Value>;

// The partition's view of one field: each row's value (null when missing) and
// number.
struct FieldView {
  // These point into the rows the view was built from, so the view is valid only while those rows
  // stay unchanged. A null pointer means the field is missing, which is not the same as a present
  // Null value.
  std::vector<const Value*> values;
  // Same index as values; empty when the field is missing or numeric_view finds no number in it.
  std::vector<std::optional<double>> numbers;
};

FieldView view_of(const std::vector<Row>& rows, const std::string& field) {
  FieldView view;
  view.values.reserve(rows.size());
  view.numbers.reserve(rows.size());
  std::size_t hint = 0;
  for (const Row& row : rows) {
    const Value* v = row_get_cached(row, field, hint);
    view.values.push_back(v);
    view.numbers.push_back(v ? numeric_view(*v) : std::nullopt);
  }
  return view;
}

// Rank-like columns over "same value" ties with the previous row.
Column ranks(const FieldView& view, bool dense) {
  const std::size_t n = view.values.size();
  Column out(n);
  std::int64_t rank = 1;
  for (std::size_t i = 0; i < n; ++i) {
    // Ties are seen only between neighbours, so equal values must already be adjacent. For a, a, b
    // the rank is 1, 1, 3 (position plus one) and the dense rank 1, 1, 2.
    if (i > 0 && !window_values_equal(view.values[i], view.values[i - 1])) rank = dense ? rank + 1 : static_cast<std::int64_t>(i) + 1;
    out[i] = rank;
  }
  return out;
}

// A negative offset reads earlier rows, a positive one later rows. The fallback fills in where the
// source row is outside the partition or lacks the field; a present Null is copied as it is.
Column shifted(const FieldView& view, std::int64_t offset, const Value& fallback) {
  const std::int64_t n = static_cast<std::int64_t>(view.values.size());
  Column out(static_cast<std::size_t>(n));
  // The offset is compared with n before it is added, because i + offset could otherwise overflow
  // a signed 64-bit integer.
  for (std::int64_t i = 0; i < n; ++i) {
    // Offsets beyond the partition land outside it either way.
    const std::int64_t s = offset > n || offset < -n ? -1 : i + offset;
    const Value* v = s >= 0 && s < n ? view.values[static_cast<std::size_t>(s)] : nullptr;
    out[static_cast<std::size_t>(i)] = v ? *v : fallback;
  }
  return out;
}

Column same_for_all(std::size_t n, const Value* v) { return Column(n, v ? *v : Value(Null{})); }

// Numbers of rows max(0, i - size + 1) .. i, in row order.
template <class Fn>
Column moving(const FieldView& view, std::int64_t size, Fn&& fn) {
  const std::size_t n = view.numbers.size();
  const std::size_t width = static_cast<std::size_t>(size);
  Column out(n);
  std::vector<double> window;
  for (std::size_t i = 0; i < n; ++i) {
    window.clear();
    // With size 3, row 4 starts at row 2, while row 1 starts at 0; the test keeps the unsigned
    // subtraction from wrapping on the first rows.
    const std::size_t from = i + 1 >= width ? i + 1 - width : 0;
    for (std::size_t j = from; j <= i; ++j)
      if (view.numbers[j]) window.push_back(*view.numbers[j]);
    // The window spans rows, not numbers: a row without a number shrinks it instead of reaching
    // further back. fn is never called with an empty list, so an average can divide by its size.
    out[i] = window.empty() ? Value(Null{}) : fn(window);
  }
  return out;
}

Column interpolated(const FieldView& view) {
  const std::size_t n = view.numbers.size();
  Column out(n);
  std::vector<std::optional<std::size_t>> previous(n), next(n);
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < n; ++i) {
    // Recorded before last moves on, so it names a row strictly above this one.
    previous[i] = last;
    if (view.numbers[i]) last = i;
  }
  last.reset();
  for (std::size_t i = n; i-- > 0;) {
    next[i] = last;
    if (view.numbers[i]) last = i;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (view.numbers[i]) {
      out[i] = *view.numbers[i];
    } else if (previous[i] && next[i]) {
      const std::size_t p = *previous[i], q = *next[i];
      const double xp = *view.numbers[p], xq = *view.numbers[q];
      // The gap is filled by row position, not by the value the rows are ordered on. With 10 in
      // row 1 and 40 in row 4, row 2 gets 10 + 30 * 1/3 = 20.
      out[i] = xp + (xq - xp) * (static_cast<double>(i - p) / static_cast<double>(q - p));
    } else if (previous[i]) {
      // Beyond the last number, and likewise before the first, the nearest number is repeated
      // rather than extrapolated.
      out[i] = *view.numbers[*previous[i]];
    } else if (next[i]) {
      out[i] = *view.numbers[*next[i]];
    } else {
      out[i] = Null{};
    }
  }
  return out;
}

// `overflowed[i]` is set when a condition on row i met an arithmetic overflow.
std::expected<Column, std::string> compute(const WindowDef& def, const std::vector<Row>& rows,
                                           const Variables& variables, std::vector<bool>& overflowed) {
  const std::size_t n = rows.size();
  const std::string& fn = def.fn;
  const std::int64_t size = window_size(def);
  Column out(n);
  if (fn == "row_number") {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int64_t>(i + 1);
    return out;
  }
  // Five rows in two tiles give 1, 1, 1, 2, 2. With fewer rows than tiles some numbers are
  // skipped: two rows in four tiles give 1 and 3.
  if (fn == "ntile") {
    // Wide enough that i · n never wraps.
    for (std::size_t i = 0; i < n; ++i)
      out[i] = static_cast<std::int64_t>(static_cast<unsigned __int128>(i) * static_cast<std::uint64_t>(size) / n + 1);
    return out;
  }
  if (fn == "percent_rank") {
    // Taken from the position alone, so tied rows get different values. Five rows give 0, 0.25,
    // 0.5, 0.75, 1; a single row gives 0 instead of dividing by zero.
    for (std::size_t i = 0; i < n; ++i) out[i] = n < 2 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1);
    return out;
  }
  if (fn == "cume_dist") {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(i + 1) / static_cast<double>(n);
    return out;
  }
  if (fn == "topn_flag") {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int64_t>(i) < size;
    return out;
  }
  if (fn == "streak") {
    auto condition = compile_setting_expr(def.expr);
    if (!condition) return std::unexpected(fmt::format("window: {}", condition.error()));
    std::int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // The overflow count is read on both sides of the condition, so a change is attributed to
      // this row.
      const std::uint64_t before = overflows_so_far();
      // A row that fails resets the count: true, true, false, true gives 1, 2, 0, 1.
      count = holds_on_row(**condition, rows[i], variables) ? count + 1 : 0;
      if (overflows_so_far() != before) overflowed[i] = true;
      out[i] = count;
    }
    return out;
  }

  const FieldView view = view_of(rows, def.field);
  if (fn == "rank" || fn == "dense_rank") return ranks(view, fn == "dense_rank");
  if (fn == "change_detect") {
    for (std::size_t i = 0; i < n; ++i) out[i] = i > 0 && !window_values_equal(view.values[i], view.values[i - 1]);
    return out;
  }
  if (fn == "lag" || fn == "lead") {
    const Value fallback = def.null_default ? json_to_value(*def.null_default) : Value(Null{});
    const std::int64_t offset = window_offset(def);
    // lag is a shift by the negated offset, so 1 becomes -1. The smallest 64-bit integer has no
    // positive counterpart, so the largest stands in; both lie outside the partition.
    const std::int64_t signed_offset =
        fn == "lead" ? offset : (offset == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -offset);
    return shifted(view, signed_offset, fallback);
  }
  if (fn == "nth_value") {
    // The position is counted from 1 and nulls are not skipped. One past the end gives Null in
    // every row.
    const std::size_t at = static_cast<std::size_t>(size - 1);
    return same_for_all(n, at < n ? view.values[at] : nullptr);
  }
  if (fn == "first_value" || fn == "last_value") {
    const Value* found = nullptr;
    // Searches from the front or the back for the first value that is neither missing nor Null.
    // The result covers the whole partition, not just the rows up to the current one.
    for (std::size_t k = 0; k < n && !found; ++k) {
      const Value* v = view.values[fn == "first_value" ? k : n - 1 - k];
      if (v && !is_null(*v)) found = v;
    }
    return same_for_all(n, found);
  }
  if (fn == "delta") {
    for (std::size_t i = 0; i < n; ++i) {
      // Only the row directly above counts, so one row without a number leaves two Nulls: its own
      // and the next row's.
      const bool both = i > 0 && view.numbers[i] && view.numbers[i - 1];
      out[i] = both ? Value(*view.numbers[i] - *view.numbers[i - 1]) : Value(Null{});
    }
    return out;
  }
  if (fn == "cumsum" || fn == "cumprod") {
    double running = fn == "cumsum" ? 0.0 : 1.0;
    for (std::size_t i = 0; i < n; ++i) {
      // A row without a number repeats the running value: 2, none, 3 sums to 2, 2, 5 and
      // multiplies to 2, 2, 6.
      if (view.numbers[i]) running = fn == "cumsum" ? running + *view.numbers[i] : running * *view.numbers[i];
      out[i] = running;
    }
    return out;
  }
  if (fn == "cumcount") {
    std::int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Counts present, non-null values of every type, not only numbers.
      if (view.values[i] && !is_null(*view.values[i])) ++count;
      out[i] = count;
    }
    return out;
  }
  if (fn == "moving_sum" || fn == "moving_avg") {
    const bool average = fn == "moving_avg";
    return moving(view, size, [average](const std::vector<double>& w) {
      double sum = 0;
      for (double x : w) sum += x;
      return Value(average ? sum / static_cast<double>(w.size()) : sum);
    });
  }
  if (fn == "moving_min" || fn == "moving_max") {
    const bool largest = fn == "moving_max";
    return moving(view, size, [largest](const std::vector<double>& w) {
      double best = largest ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      for (double x : w) {
        if (std::isnan(x)) continue;
        if (largest ? x > best : x < best) best = x;
      }
      return Value(best);
    });
  }
  if (fn == "moving_stddev") {
    return moving(view, size, [](const std::vector<double>& w) {
      auto variance = sample_variance(w);
      return variance ? Value(std::sqrt(*variance)) : Value(Null{});
    });
  }
  if (fn == "ratio_to_report") {
    // Negative zero is the exact neutral start of a floating-point sum. It still equals 0.0 below,
    // so a partition without numbers yields Null instead of a division by zero.
    double total = -0.0;
    for (const auto& x : view.numbers)
      if (x) total += *x;
    for (std::size_t i = 0; i < n; ++i)
      out[i] = total == 0.0 || !view.numbers[i] ? Value(Null{}) : Value(*view.numbers[i] / total);
    return out;
  }
  if (fn == "interpolate") return interpolated(view);
  if (fn == "sessionize") {
    const std::int64_t gap = window_session_gap(def);
    std::int64_t session = 1;
    std::optional<std::int64_t> previous;
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<std::int64_t> t = window_timestamp_seconds(view.values[i]);
      if (i > 0 && t && previous) {
        // Differences beyond 64 bits count as beyond any gap.
        std::int64_t diff = 0;
        // A gap of exactly the limit stays in the session: with limit 30, times 0, 30, 61 give S1,
        // S1, S2. On overflow only a jump forward opens a new session.
        if (__builtin_sub_overflow(*t, *previous, &diff) ? *t > *previous : diff > gap) ++session;
      }
      // Stored even when empty, so the row after one without a readable time cannot start a
      // session.
      previous = t;
      out[i] = fmt::format("S{}", session);
    }
    return out;
  }
  return std::unexpected(fmt::format("window: unknown function '{}'", fn));
}

}  // namespace

// The window definitions come from the structured config, the rest from properties with defaults.
// The definitions are not checked here; window_run does that.
std::expected<WindowSettings, std::string> window_config(const NodeSpec& spec) {
  auto config = read_config_record<WindowConfig>(spec);
  if (!config) return std::unexpected(fmt::format("invalid structured config (windows): {}", config.error()));
  WindowSettings s;
  s.windows = std::move(config->windows);
  s.data_source = get_prop_str(spec, "dataSource", "flow");
  s.materialize_name = get_prop_str(spec, "materializeName", "");
  s.partition_by = split_trimmed_list(get_prop_str(spec, "partitionBy", ""));
  s.order_by = get_prop_str(spec, "orderBy", "");
  s.order_dir = get_prop_str(spec, "orderDir", "asc");
  return s;
}

// Two missing fields are equal, but a missing field differs from a present Null. Present values
// compare by text, so different types with the same text count as equal.
bool window_values_equal(const Value* a, const Value* b) {
  if (!a || !b) return !a && !b;
  ValueTextBuffer a_buffer, b_buffer;
  const auto a_text = value_text_view(*a, a_buffer);
  const auto b_text = value_text_view(*b, b_buffer);
  if (a_text && b_text) return *a_text == *b_text;
  return value_to_text(*a) == value_to_text(*b);
}

// An Int is returned unchanged, so it is taken to be seconds already. Kinds other than Int,
// String, Date and DateTime give none, as does text that does not parse.
std::optional<std::int64_t> window_timestamp_seconds(const Value* v) {
  if (!v) return std::nullopt;
  std::string_view text;
  switch (value_kind(*v)) {
    case ValueKind::Int: return std::get<std::int64_t>(*v);
    case ValueKind::String: text = std::get<std::string>(*v); break;
    case ValueKind::Date: text = std::get<Date>(*v).text; break;
    case ValueKind::DateTime: text = std::get<DateTime>(*v).text; break;
    default: return std::nullopt;
  }
  auto parsed = parse_datetime_lenient(text);
  if (!parsed) return std::nullopt;
  return parsed->days * 86400 + parsed->seconds;
}

std::expected<WindowedRows, std::string> window_run(std::vector<Row> rows, const std::vector<WindowDef>& defs,
                                                    const Variables& variables) {
  RowWriter writer;
  return window_run(std::move(rows), defs, variables, writer);
}

// Lets a caller reuse one writer over many partitions. Its names are filled only while empty, so a
// writer must stay with the same definitions. On success the rows return in their order; an error
// returns none of them.
std::expected<WindowedRows, std::string> window_run(std::vector<Row> rows, const std::vector<WindowDef>& defs,
                                                    const Variables& variables, RowWriter& writer) {
  // Every column is computed from the rows as they came in before any is written.
  std::vector<Column> columns;
  columns.reserve(defs.size());
  std::vector<bool> overflowed(rows.size());
  for (const WindowDef& def : defs) {
    if (auto checked = check_window_def(def); !checked) return std::unexpected(std::move(checked.error()));
    auto column = compute(def, rows, variables, overflowed);
    if (!column) return std::unexpected(std::move(column.error()));
    columns.push_back(std::move(*column));
  }
  // The output fields written in list order, a later one of the same name over an
  // earlier one; by position, planned once per layout.
  if (writer.names.empty()) {
    for (const WindowDef& def : defs) writer.names.push_back(def.output_field);
  }
  std::vector<Value> values(defs.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each cell is used once, so it is moved out; values is refilled for every row.
    for (std::size_t f = 0; f < defs.size(); ++f) values[f] = std::move(columns[f][i]);
    row_move_many(writer, rows[i], values, false);
  }
  // Counts rows, not overflows: two conditions overflowing on the same row add one.
  const auto overflow_rows = static_cast<std::uint64_t>(std::count(overflowed.begin(), overflowed.end(), true));
  return WindowedRows{std::move(rows), overflow_rows};
}

}  // namespace kx
