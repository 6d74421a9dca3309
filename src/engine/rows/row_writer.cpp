/*
 * Writes take one of two paths: with one value per name, write_planned follows the cached slots
 * and swaps the row's layout once at the end; otherwise write_pairwise sets the fields one at a
 * time. The plan is remade when a row arrives with another layout than the one it was made for.
 * The moving and the copying entry points differ only in how a value reaches its slot.
 */
#include "engine/rows/row_writer.hpp"

#include <algorithm>
#include <utility>

namespace kx {

namespace {

void write_pairwise(const RowWriter& writer, Row& row, std::vector<Value>& values, bool keep_existing) {
  const std::size_t n = std::min(writer.names.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = writer.names[i];
    if (keep_existing && schema_position(*row.schema, name)) continue;
    row_set(row, name, std::move(values[i]));
  }
}

// For layout [a, b] and names [b, c, c] the slots are 1, none, 2 and the target is [a, b, c].
// Names are looked up in the growing layout `s`, so the second c overwrites the value the first
// one appended, or leaves it under `keep_existing`.
void plan_writes(RowWriter& writer, const Row& row) {
  std::vector<WriteSlot> slots;
  slots.reserve(writer.names.size());
  SchemaRef s = row.schema;
  for (const auto& name : writer.names) {
    if (auto pos = schema_position(*s, name)) {
      slots.push_back(WriteSlot{pos});
    } else {
      s = schema_with_column(s, name);
      slots.push_back(WriteSlot{std::nullopt});
    }
  }
  writer.slots = std::move(slots);
  // The reference held here keeps a counted layout alive, so its address cannot pass to another
  // layout and fool the pointer comparison in row_writer_plan.
  writer.source_schema = row.schema;
  // Each writer stamps the layout under its own count (writers run on many threads).
  writer.target_schema = schema_own_count(s);
}

}  // namespace

const std::vector<WriteSlot>& row_writer_plan(RowWriter& writer, const Row& row) {
  if (!writer.slots || writer.source_schema != row.schema) plan_writes(writer, row);
  return *writer.slots;
}

namespace {

// Writes value(i) under names[i] by the writer's plan for the row's layout.
template <class ValueAt>
void write_planned(RowWriter& writer, Row& row, bool keep_existing, ValueAt&& value) {
  const auto& slots = row_writer_plan(writer, row);
  const std::size_t target_columns = writer.target_schema->columns.size();
  if (target_columns > row.values.size()) row.values.reserve(target_columns);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto& pos = slots[i].position;
    if (!pos) {
      // Appends run in slot order, the order in which plan_writes added the columns, so values and
      // columns line up.
      row.values.push_back(value(i));
    } else if (!keep_existing && *pos < row.values.size()) {
      row.values[*pos] = value(i);
    }
  }
  if (writer.set_aside) writer.set_aside->push_back(std::move(row.schema));
  row.schema = writer.target_schema;
}

}  // namespace

void row_set_many(RowWriter& writer, Row& row, std::vector<Value> values, bool keep_existing) {
  row_move_many(writer, row, values, keep_existing);
}

void row_move_many(RowWriter& writer, Row& row, std::vector<Value>& values, bool keep_existing) {
  if (values.size() != writer.names.size()) {
    write_pairwise(writer, row, values, keep_existing);
    return;
  }
  write_planned(writer, row, keep_existing, [&values](std::size_t i) -> Value&& { return std::move(values[i]); });
}

void row_copy_many(RowWriter& writer, Row& row, std::span<const Value> values) {
  if (values.size() != writer.names.size()) {
    // write_pairwise moves out of its input, so the caller's values are copied first.
    std::vector<Value> copies(values.begin(), values.end());
    write_pairwise(writer, row, copies, false);
    return;
  }
  write_planned(writer, row, false, [values](std::size_t i) -> const Value& { return values[i]; });
}

// The layout stays the same by identity, so the slots and the source layout remain valid.
void row_writer_count_anew(RowWriter& writer) { writer.target_schema = schema_own_count(writer.target_schema); }

}  // namespace kx
