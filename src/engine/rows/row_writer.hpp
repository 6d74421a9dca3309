// RowWriter: writes a fixed list of names into rows. It keeps the write plan it
// made for the last source layout it met (by identity), so a stream of rows with
// one layout is written by position, with one layout change per row. One writer
// serves one node run and one row at a time; it is not safe for concurrent use.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

// Existing: the name is the column at `position` of the source layout.
// Append (no position): the name is new; its value is appended.
struct WriteSlot {
  std::optional<std::size_t> position;
};

struct RowWriter {
  std::vector<std::string> names;
  // The cached plan, one slot per name; none until the first planned write.
  std::optional<std::vector<WriteSlot>> slots{};
  SchemaRef source_schema{};
  SchemaRef target_schema{};
  // When set, a planned write moves the layout a row held here instead of dropping
  // it, so the caller drops a batch's layouts together (their counts were last
  // written on other cores).
  std::vector<SchemaRef>* set_aside = nullptr;
};

// The writer's plan for rows of `row`'s layout, one slot per name, made when the
// layout changes: a slot with a position names a column the row has already (or an
// earlier name of the list), which a write with `keep_existing` leaves alone.
const std::vector<WriteSlot>& row_writer_plan(RowWriter& writer, const Row& row);

// Writes values[i] under names[i]. With `keep_existing`, a column the row already
// has keeps its value. When the counts differ, pairs are written up to the
// shorter list, the rest is left alone and the cached plan is not touched.
void row_set_many(RowWriter& writer, Row& row, std::vector<Value> values, bool keep_existing);

// As row_set_many, moving the values out of `values`, which keeps its storage for
// the caller's next row (its elements are left moved-from).
void row_move_many(RowWriter& writer, Row& row, std::vector<Value>& values, bool keep_existing);

// As row_move_many without `keep_existing`, copying the values (the right row of a
// join, say) straight into the row.
void row_copy_many(RowWriter& writer, Row& row, std::span<const Value> values);

// The rows written from here on take their layout under a count of their own. Called
// once per batch of rows that go on together, it lets the thread that later drops
// them touch that batch's count, not one that this writer's thread keeps writing.
void row_writer_count_anew(RowWriter& writer);

}  // namespace kx
