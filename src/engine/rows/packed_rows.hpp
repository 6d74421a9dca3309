// PackedRows: rows held as bytes in the order they were added, for a node that keeps
// many rows before it hands them on. A packed row takes the bytes of its numbers and
// texts instead of a Row's fixed-size values, and unpacking gives back the same
// rows: the same layout and, value for value, the same variant (a double bit for
// bit). Json values are kept aside as they are.
//
// A plain value type, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

class PackedRows {
public:
  // Packs `row` after the rows before it; its Json values are moved out, the rest
  // is read. The row may then be reused or dropped.
  void add(Row& row);

  std::size_t size() const { return rows_; }

  // Appends the rows in the order they were added to `out` and empties the store,
  // releasing its bytes as it goes. Each row is built in a spent row from `stash`
  // (reuse_spent_row) when one is kept, with room for `extra_columns` more values.
  void unpack(std::vector<Row>& out, std::vector<Row>& stash, std::size_t extra_columns);

private:
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;
    std::size_t capacity = 0;
  };
  char* room_for(std::size_t bytes);

  std::vector<Chunk> chunks_;       // a row never spans two chunks
  std::vector<SchemaRef> layouts_;  // a row names its layout by position here
  std::vector<Json> json_;          // Json values in the order they were packed
  std::size_t rows_ = 0;
};

}  // namespace kx
