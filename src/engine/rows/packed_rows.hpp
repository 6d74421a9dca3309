// PackedRowSets: numbered sets of rows held as bytes, each set in the order its rows
// were added, for a node that keeps many rows before it hands them on. A packed row
// takes the bytes of its numbers and texts instead of a Row's fixed-size values, and
// unpacking gives back the same rows: the same layout and, value for value, the same
// variant (a double bit for bit). Json values are kept aside as they are. The sets
// share one table of layouts, and a set's last chunk is reached without a lookup, so
// adding a row to one of many sets touches little memory besides the row. A set
// can also hold rows as they are (`keep`), in their place among the packed ones.
//
// A plain value type, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

class PackedRowSets {
public:
  std::size_t sets() const { return sets_.size(); }
  std::size_t rows(std::size_t set) const { return sets_[set].rows; }

  // Packs `row` at the end of set `set`, which is an existing set or the next number
  // (opening that set). Its Json values are moved out, the rest is read; the row may
  // then be reused or dropped.
  void add(std::size_t set, Row& row);

  // Holds `row` itself at the end of set `set` (numbered as for `add`): for rows no
  // producer takes back, where packing them would only cost.
  void keep(std::size_t set, Row&& row);

  // Appends the rows of `set` in the order they were added to `out` and empties the
  // set, releasing its bytes as it goes. Each packed row is built in a spent row
  // from `stash` (reuse_spent_row) when one is kept; every row comes with room for
  // `extra_columns` more values.
  void unpack(std::size_t set, std::vector<Row>& out, std::vector<Row>& stash, std::size_t extra_columns);

private:
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;  // set when the next chunk opens
  };
  struct Set {
    char* at = nullptr;   // where the next row goes in the last chunk
    char* end = nullptr;  // the end of the last chunk
    std::size_t rows = 0;
    std::vector<Chunk> chunks;  // a row never spans two chunks
    std::vector<Row> kept;      // the rows held as they are, in order
  };
  Set& set_numbered(std::size_t set);
  char* room_for(Set& set, std::size_t bytes);
  std::size_t layout_of(const SchemaRef& schema);

  std::vector<Set> sets_;
  std::vector<SchemaRef> layouts_;  // a row names its layout by position here
  std::size_t last_layout_ = 0;
  std::vector<Json> json_;  // Json values in the order they were packed
};

}  // namespace kx
