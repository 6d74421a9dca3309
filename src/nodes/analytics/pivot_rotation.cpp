/*
 * Rotates rows two ways: values of one field into columns of aggregates, and listed columns into
 * key and value rows. For the first, PivotGathering::add numbers groups, pivot texts and cells
 * batch by batch and updates the running aggregates; once the last batch is in, pivot_result
 * merges the texts, fixes the columns and builds the rows. Numbers belong to one gathering, so
 * pivot_result matches columns between gatherings by the texts themselves. unpivot_rows does the
 * second rotation straight from the rows, without gathered state.
 */
#include "nodes/analytics/pivot_rotation.hpp"

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/expr/numeric_totals.hpp"
#include "engine/expr/operators.hpp"
#include "nodes/analytics/typed_setting_text.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/plan/typed_getters.hpp"
#include "engine/text/split_trimmed_list.hpp"
#include "engine/rows/row_prefetch.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

constexpr std::string_view kAggregations[] = {"sum", "avg", "min", "max", "count", "first", "last"};

struct PivotOutputColumn {
  std::string value;
  std::string name;
};

// A pivot type other than "dynamic" gives the configured columns in their order, even those no row
// matched. Dynamic columns come from the texts: with "b" then "a" met, "natural" and "desc" give
// b, a and other sort settings a, b.
std::vector<PivotOutputColumn> output_columns(const KeyTextTable& texts, const std::vector<bool>& shown,
                                             const PivotSettings& s) {
  std::vector<PivotOutputColumn> columns;
  if (s.pivot_type != "dynamic") {
    for (const PivotColumn& c : s.pivot_columns) columns.push_back({c.value, pivot_column_name(c)});
    return columns;
  }
  std::vector<std::string> names;
  // Text numbers follow first appearance here, so the unsorted list is already in natural order. A
  // text that came from Null values alone is not shown and makes no column.
  for (std::uint32_t t = 0; t < texts.size(); ++t)
    if (shown[t]) names.emplace_back(texts.key(t));
  if (s.pivot_sort == "desc") std::ranges::sort(names, std::greater<>());
  else if (s.pivot_sort != "natural") std::ranges::sort(names);
  for (std::string& t : names) columns.push_back({t, t});
  return columns;
}

AggState new_cell(std::string_view fn) {
  AggState cell = agg_state_new(agg_fn_of(fn));
  // Cells keep the numeric extreme whatever the kind of the values.
  if (auto* extreme = std::get_if<NumericExtreme>(&cell.data)) extreme->value_order = false;
  return cell;
}

std::uint64_t cell_key(std::uint32_t group, std::uint32_t text) {
  // The group fills the high 32 bits and the text the low 32: group 2 and text 5 give 8589934597.
  // Widening comes before the shift, since shifting a 32-bit value by 32 is undefined.
  return (static_cast<std::uint64_t>(group) << 32) | text;
}

// The one layout of every output row and where each part of a row goes in it: the
// identity fields, the columns, then "_total", a name met again taking the place it
// first had (a later value there replaces an earlier one, as setting a row's field does).
struct PivotLayout {
  SchemaRef schema;
  std::vector<std::size_t> identity;
  std::vector<std::size_t> columns;
  std::size_t total = 0;
};

PivotLayout pivot_layout(const PivotSettings& s, const std::vector<PivotOutputColumn>& columns) {
  PivotLayout layout;
  std::vector<std::string> names;
  std::unordered_map<std::string_view, std::size_t> at;
  const auto place = [&](const std::string& name) {
    // names.size() is the place a new name would get; a known name keeps its first. With identity
    // field "a" and columns "a" and "b", identity is [0] and columns [0, 1].
    auto [it, added] = at.try_emplace(name, names.size());
    if (added) names.push_back(name);
    return it->second;
  };
  // The names are kept by the settings and the columns, which outlive the map.
  for (const std::string& field : s.identity_fields) layout.identity.push_back(place(field));
  for (const PivotOutputColumn& c : columns) layout.columns.push_back(place(c.name));
  static const std::string kTotal = "_total";
  if (s.add_row_total) layout.total = place(kTotal);
  layout.schema = names.empty() ? empty_schema() : schema_new(std::move(names));
  return layout;
}

}  // namespace

PivotSettings read_pivot_config(const NodeSpec& spec) {
  PivotSettings s;
  s.pivot_columns = get_prop_pivot_columns(spec, "pivotColumns", {});
  note_prop_default(spec, "pivotColumns", "[]");
  s.unpivot_columns = get_prop_string_list(spec, "unpivotColumns", {});
  note_prop_default(spec, "unpivotColumns", "[]");
  s.pivot_mode = get_prop_str(spec, "pivotMode", "pivot");
  s.data_source = get_prop_str(spec, "dataSource", "flow");
  s.materialize_name = get_prop_str(spec, "materializeName", "");
  s.identity_fields = split_trimmed_list(get_prop_str(spec, "identityField", ""));
  s.pivot_field = get_prop_str(spec, "pivotField", "");
  s.value_field = get_prop_str(spec, "valueField", "");
  s.agg_fn = get_prop_str(spec, "aggFn", "sum");
  s.pivot_type = get_prop_str(spec, "pivotType", "static");
  s.pivot_sort = get_prop_str(spec, "pivotSort", "asc");
  const std::string null_text = get_prop_str(spec, "nullValue", "");
  // Typed here once, so filling cells later only copies a Value. An empty setting means Null,
  // which a row total leaves out.
  s.null_value = null_text.empty() ? Value(Null{}) : typed_setting_text(null_text);
  s.add_row_total = get_prop_bool(spec, "addRowTotal", false);
  s.unpivot_key_field = get_prop_str(spec, "unpivotKeyField", "key");
  s.unpivot_value_field = get_prop_str(spec, "unpivotValueField", "value");
  s.unpivot_null_mode = get_prop_str(spec, "unpivotNullMode", "include");
  s.unpivot_order = get_prop_str(spec, "unpivotOrder", "identity_first");
  return s;
}

bool is_pivot_aggregation(std::string_view fn) {
  return std::ranges::find(kAggregations, fn) != std::end(kAggregations);
}

void PivotGathering::add(std::span<const Row> rows, std::uint64_t first_index) {
  add(rows, rows.size(), [](std::size_t i) { return RoutedRow{static_cast<std::uint32_t>(i)}; }, first_index);
}

void PivotGathering::add(const LaneRows& rows) {
  add(rows.rows, rows.routed.size(), [&rows](std::size_t i) { return rows.routed[i]; }, rows.first_index);
}

template <class Routed>
void PivotGathering::add(std::span<const Row> rows, std::size_t count, Routed routed, std::uint64_t first_index) {
  // Three passes over the batch, each in row order: the group and pivot text of
  // each row; the number of each row's cell, its slot asked for some rows ahead;
  // the values added to their cells, each cell asked for some rows ahead. So the
  // cache misses of neighbouring rows overlap.
  constexpr std::size_t kAhead = 8;
  // Entries point into the rows of the batch they came from, so those of an earlier call must go
  // before new ones are added.
  pending_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) prefetch_row_values<PrefetchFor::Reading>(rows[routed(i + kAhead).position]);
    const RoutedRow row = routed(i);
    add(rows[row.position], row, first_index + row.position);
  }
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (i + kAhead < pending_.size()) cell_numbers_.prefetch(pending_[i + kAhead].key);
    bool added = false;
    std::uint32_t& cell = cell_numbers_.find_or_add(pending_[i].key, added);
    if (added) {
      cell_keys_.push_back(pending_[i].key);
      if (fixed_cells_) {
        // The cell number indexes both cell_keys_ and fixed_. It cannot come from cells_.size(),
        // as in this mode cells_ holds just the cells that gave way.
        cell = static_cast<std::uint32_t>(fixed_.size());
        fixed_.push_back(fixed_agg_new(agg_fn_of(s_.agg_fn), agg_default_separator(), cells_));
      } else {
        cell = static_cast<std::uint32_t>(cells_.size());
        cells_.push_back(new_cell(s_.agg_fn));
      }
    }
    pending_[i].cell = cell;
  }
  if (fixed_cells_) {
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (i + kAhead < pending_.size()) __builtin_prefetch(&fixed_[pending_[i + kAhead].cell], 1);
      // A cell with a row is matched even when its value is Null.
      fixed_agg_add(fixed_[pending_[i].cell], *pending_[i].value, cells_);
    }
    return;
  }
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (i + kAhead < pending_.size()) {
      // A state may span more than one cache line, so its first and last bytes are both asked for,
      // for writing.
      const auto* ahead = reinterpret_cast<const char*>(&cells_[pending_[i + kAhead].cell]);
      __builtin_prefetch(ahead, 1);
      __builtin_prefetch(ahead + sizeof(AggState) - 1, 1);
    }
    // Values go in by row order, which "first" and "last" depend on.
    agg_add(cells_[pending_[i].cell], *pending_[i].value);
  }
}

PivotGathering::PivotGathering(const PivotSettings& s) : s_(s), groups_(s.identity_fields) {
  // The choice holds for the gathering's whole life: add and pivot_result both read the flag to
  // know whether a cell number indexes fixed_ or cells_.
  const AggFn fn = agg_fn_of(s.agg_fn);
  fixed_cells_ = fn == AggFn::Count || fn == AggFn::Sum || fn == AggFn::Avg;
}

void PivotGathering::add(const Row& row, const RoutedRow& routed, std::uint64_t index) {
  if (row.schema != positions_.schema) {
    const RowSchema& schema = *row.schema;
    positions_.schema = row.schema;
    positions_.identity.clear();
    for (const std::string& field : s_.identity_fields) positions_.identity.push_back(schema_position(schema, field));
    positions_.pivot = schema_position(schema, s_.pivot_field);
    positions_.value = schema_position(schema, s_.value_field);
  }
  bool added = false;
  // The group is made before the pivot and value fields are checked, so a row lacking either still
  // gives its group an output row, filled with null_value if no cell reaches a column.
  const std::uint32_t group = groups_.partition_of(row, routed, added);
  if (added) {
    for (const auto& at : positions_.identity) {
      const Value* v = row_value_at(row, at);
      // A missing field is stored as Null so that each group takes the same number of entries:
      // with two identity fields, group 3 has entries 6 and 7.
      firsts_.push_back(v ? *v : Value(Null{}));
    }
    group_first_.push_back(index);
  }
  const Value* pivot = row_value_at(row, positions_.pivot);
  if (!pivot) return;
  ValueTextBuffer buffer;
  // `text` may view `buffer` or `owned`, so both are declared outside the branch and live until
  // the text is looked up.
  std::string owned;
  std::string_view text;
  if (auto view = value_text_view(*pivot, buffer)) text = *view;
  else text = owned = value_to_text(*pivot);
  const std::uint32_t number = pivot_texts_.find_or_add(text, added);
  if (added) {
    shown_.push_back(false);
    text_first_.push_back(index);
  }
  // Set before the value field is checked, so a text can earn a dynamic column even when none of
  // its rows has a value.
  if (!is_null(*pivot)) shown_[number] = true;
  const Value* value = row_value_at(row, positions_.value);
  if (!value) return;
  // The pointer is used after this method returns, so the row must stay in place until the batch
  // is done. The 0 is replaced by the cell number in the second pass.
  pending_.push_back(PendingValue{cell_key(group, number), value, 0});
}

std::vector<Row> pivot_result(std::span<const PivotGathering> parts) {
  if (parts.empty()) return {};
  // The settings are taken from the first gathering and used for all, so the gatherings must share
  // them.
  const PivotSettings& s = parts.front().s_;
  // The pivot texts of every part in the order they first came, each shown when
  // some part showed it.
  struct TextRef {
    std::uint64_t first;
    std::string_view text;
    bool shown;
  };
  std::vector<TextRef> refs;
  for (const PivotGathering& part : parts)
    for (std::uint32_t t = 0; t < part.pivot_texts_.size(); ++t)
      refs.push_back(TextRef{part.text_first_[t], part.pivot_texts_.key(t), part.shown_[t]});
  // A text met in two gatherings occurs twice here, and its earlier position fixes its number
  // below: "b" at 4 in one, "a" at 1 and "b" at 2 in the other give a = 0, b = 1.
  std::ranges::sort(refs, {}, &TextRef::first);
  KeyTextTable texts;
  std::vector<bool> shown;
  for (const TextRef& r : refs) {
    bool added = false;
    const std::uint32_t number = texts.find_or_add(r.text, added);
    if (added) shown.push_back(false);
    if (r.shown) shown[number] = true;
  }
  const std::vector<PivotOutputColumn> columns = output_columns(texts, shown, s);
  // Per part, the part's number of each column's text.
  std::vector<std::vector<std::optional<std::uint32_t>>> column_texts(parts.size());
  // A configured value that this gathering never met has no number, and its cells stay at
  // null_value.
  for (std::size_t p = 0; p < parts.size(); ++p)
    for (const PivotOutputColumn& c : columns) column_texts[p].push_back(parts[p].pivot_texts_.find(c.value));

  const PivotLayout layout = pivot_layout(s, columns);
  // The rows of one part's groups, in the part's order of groups: each cell of the
  // part goes to its group's row once, so the work follows the rows and cells made.
  const std::size_t identity = s.identity_fields.size();
  // Reads the shared tables and writes only its own locals, so several parts can be built at once.
  const auto part_rows = [&](std::size_t p) {
    const PivotGathering& part = parts[p];
    const std::size_t groups = part.group_first_.size();
    // The part's cells by group (a counting sort), and each pivot text's columns.
    std::vector<std::uint32_t> group_start(groups + 1, 0);
    // Counting one place further on makes the running sum give starts: cells of groups 0, 1, 0
    // give group_start [0, 2, 3] and by_group [0, 2, 1], so group 0 owns cells 0 and 2.
    for (std::uint64_t key : part.cell_keys_) ++group_start[(key >> 32) + 1];
    for (std::size_t g = 0; g < groups; ++g) group_start[g + 1] += group_start[g];
    std::vector<std::uint32_t> by_group(part.cell_keys_.size());
    {
      std::vector<std::uint32_t> next(group_start.begin(), group_start.end() - 1);
      for (std::uint32_t cell = 0; cell < part.cell_keys_.size(); ++cell)
        by_group[next[part.cell_keys_[cell] >> 32]++] = cell;
    }
    // Several configured columns may name the same value, so a text can have more than one target.
    std::vector<std::vector<std::uint32_t>> text_columns(part.pivot_texts_.size());
    for (std::uint32_t c = 0; c < columns.size(); ++c)
      if (const std::optional<std::uint32_t>& text = column_texts[p][c]) text_columns[*text].push_back(c);

    std::vector<Row> rows;
    rows.reserve(groups);
    std::vector<Value> cells(columns.size());
    std::vector<Value> totals;
    for (std::uint32_t group = 0; group < groups; ++group) {
      // Needed for each group, as the previous one moved its cells out.
      std::ranges::fill(cells, s.null_value);
      for (std::uint32_t at = group_start[group]; at < group_start[group + 1]; ++at) {
        const std::uint32_t cell = by_group[at];
        const std::vector<std::uint32_t>& targets = text_columns[static_cast<std::uint32_t>(part.cell_keys_[cell])];
        // The text has no column, so its result is not computed; past this line targets.back()
        // exists.
        if (targets.empty()) continue;
        Value v = part.fixed_cells_ ? fixed_agg_result(part.fixed_[cell], part.cells_) : agg_result(part.cells_[cell]);
        for (std::size_t t = 0; t + 1 < targets.size(); ++t) cells[targets[t]] = v;
        cells[targets.back()] = std::move(v);
      }
      Row row;
      row.schema = layout.schema;
      row.values.resize(layout.schema->columns.size());
      // Identity, columns, total is the writing order that lets a later part replace an earlier
      // one at a shared place: a column named like an identity field overrides that field.
      for (std::size_t f = 0; f < identity; ++f) row.values[layout.identity[f]] = part.firsts_[group * identity + f];
      // Collected before the cells are moved out. The total adds the cells and not the rows behind
      // them, so avg cells 2 and 4 give 6; a null_value that is not Null is added too.
      if (s.add_row_total) {
        totals.clear();
        for (const Value& v : cells)
          if (!is_null(v)) totals.push_back(v);
      }
      for (std::size_t c = 0; c < columns.size(); ++c) row.values[layout.columns[c]] = std::move(cells[c]);
      if (s.add_row_total) row.values[layout.total] = numeric_sum(totals);
      rows.push_back(std::move(row));
    }
    return rows;
  };
  // Each part's rows on a thread of their own.
  std::vector<std::vector<Row>> rows(parts.size());
  {
    // `rows` has its final size before the threads start, and each writes its own entry. The
    // jthreads join at the closing brace, so the rows are complete before they are merged.
    std::vector<std::jthread> helpers;
    for (std::size_t p = 1; p < parts.size(); ++p) helpers.emplace_back([&rows, &part_rows, p] { rows[p] = part_rows(p); });
    rows[0] = part_rows(0);
  }
  std::vector<std::span<const std::uint64_t>> first_rows;
  for (const PivotGathering& part : parts) first_rows.push_back(part.group_first_);
  std::vector<Row> out;
  // Groups with first rows at 0 and 5 in one part and at 2 in another come out in the order 0, 2,
  // 5.
  for (const LaneGroup& g : groups_by_first_row(first_rows)) out.push_back(std::move(rows[g.lane][g.group]));
  return out;
}

std::vector<Row> unpivot_rows(std::span<const Row> rows, const PivotSettings& s) {
  std::vector<Row> out;
  if (s.unpivot_columns.empty()) return std::vector<Row>(rows.begin(), rows.end());
  // All listed columns are left out of the identity fields, not just the one being rotated.
  const std::unordered_set<std::string> rotated(s.unpivot_columns.begin(), s.unpivot_columns.end());
  const bool key_first = s.unpivot_order == "key_first";
  for (const Row& source : rows) {
    for (const std::string& column : s.unpivot_columns) {
      const Value* v = row_get(source, column);
      Value value;
      // A missing column counts as Null. From a source with a = 5 and b Null, "exclude" gives one
      // row and "zero" two, the second holding 0.
      if (v && !is_null(*v)) value = *v;
      else if (s.unpivot_null_mode == "zero") value = std::int64_t{0};
      else if (s.unpivot_null_mode == "exclude") continue;
      Row row = row_new();
      auto identity = [&] {
        for (std::size_t c = 0; c < source.values.size(); ++c) {
          const std::string& name = source.schema->columns[c];
          if (!rotated.contains(name)) row_set(row, name, source.values[c]);
        }
      };
      // The order sets the field order and also which value stays when an identity field has the
      // name of the key or value field: the one set last.
      if (!key_first) identity();
      row_set(row, s.unpivot_key_field, Value(column));
      row_set(row, s.unpivot_value_field, std::move(value));
      if (key_first) identity();
      out.push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace kx
