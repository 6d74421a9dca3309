// Keys of the window and pivot nodes' partitions and groups: one part per field,
// its value's text, where a missing field and a Null count as the empty text.
// Parts are length-prefixed, so "a|b" + "c" and "a" + "b|c" stay apart.
// Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/rows/int_key_map.hpp"
#include "engine/rows/key_text_table.hpp"
#include "engine/rows/row.hpp"
#include "engine/rows/row_key.hpp"

namespace kx {

// Numbers the partitions of rows by their key over `fields`, in the order of each
// partition's first row. Fields are found by position once per row layout.
class TextPartitioner {
public:
  explicit TextPartitioner(std::vector<std::string> fields) : fields_(std::move(fields)) {}
  // The partition of `row`; `added` is set when the row is its partition's first.
  std::uint32_t partition_of(const Row& row, bool& added);
  std::size_t size() const { return keys_.size(); }

private:
  std::vector<std::string> fields_;
  KeyTextTable keys_;
  KeyPositions positions_;
  std::string key_;
  // The partitions of single-field keys that were Ints, by the number itself: an
  // Int's text is fixed, so the number stands for it and skips the key text.
  IntKeyMap ints_;
};

}  // namespace kx
