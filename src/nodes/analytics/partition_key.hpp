// Keys of the window and pivot nodes' partitions and groups: one part per field,
// its value's text, where a missing field and a Null count as the empty text.
// Parts are length-prefixed, so "a|b" + "c" and "a" + "b|c" stay apart. And the
// lanes of rows spread over workers by such a key. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/rows/int_key_map.hpp"
#include "engine/rows/key_text_table.hpp"
#include "engine/rows/row.hpp"
#include "engine/rows/row_key.hpp"

namespace kx {

// A row sent to a lane: its position in its part of the input and, when its key is
// a single field holding an Int, that number (so the lane can look the key up
// without reading the row); else, when the router built the key's text, its
// key_text_hash in `key`, so the lane does not hash the text again.
struct RoutedRow {
  std::uint32_t position = 0;
  bool int_key = false;
  bool key_hashed = false;
  std::int64_t key = 0;
};

// How a key text holds a missing field or a Null: as the empty text (partitions),
// or apart from every text (the aggregate's groups).
enum class KeyNulls : std::uint8_t { AsEmptyText, Apart };

// A key of one field holding an Int, as a number: the router's when it gave one,
// else the row's value at `at` (positions found for the row's layout).
std::optional<std::int64_t> single_int_key(const Row& row, const RoutedRow& routed,
                                           std::span<const std::optional<std::size_t>> at);

// Numbers the partitions of rows by their key over `fields`, in the order of each
// partition's first row. Fields are found by position once per row layout.
class TextPartitioner {
public:
  explicit TextPartitioner(std::vector<std::string> fields) : fields_(std::move(fields)) {}
  // The partition of `row`; `added` is set when the row is its partition's first.
  std::uint32_t partition_of(const Row& row, bool& added) { return partition_of(row, RoutedRow{}, added); }
  // As partition_of, the row's single Int key taken from `routed` when it has one.
  std::uint32_t partition_of(const Row& row, const RoutedRow& routed, bool& added);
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

// A lane's rows of one part of the input: rows[routed[i].position], ascending.
struct LaneRows {
  std::span<const Row> rows;
  std::span<const RoutedRow> routed;
  std::uint64_t first_index = 0;  // the input position of rows[0]
};

// A group of one lane, by the input position of its first row.
struct LaneGroup {
  std::uint64_t first_row = 0;
  std::uint32_t lane = 0;
  std::uint32_t group = 0;
};

// The groups of every lane in the order of their first rows; `first_rows[lane][g]`
// is the first row of that lane's group g.
std::vector<LaneGroup> groups_by_first_row(std::span<const std::span<const std::uint64_t>> first_rows);

// Spreads rows over `lanes` lanes by the hash of their key over `fields` (as the
// partition key: a missing field and a Null as the empty text, unless KeyNulls::Apart), so that all rows
// whose keys have the same text, an Int and the String of its digits among them,
// go to one lane. Fields are found by position once per row layout.
class KeyRouter {
public:
  // `nulls`: the key text of the lanes' tables, whose hash the router hands on.
  KeyRouter(std::vector<std::string> fields, std::size_t lanes, KeyNulls nulls = KeyNulls::AsEmptyText)
      : fields_(std::move(fields)), lanes_(lanes), nulls_(nulls) {}
  // The lane of `row`; sets `routed.int_key` and `routed.key` for a single Int key,
  // or `routed.key_hashed` and the key text's hash in `routed.key`.
  std::uint32_t lane_of(const Row& row, RoutedRow& routed);
  // Ahead of lane_of: asks for the key value of a single-field key; the second
  // call, some rows later, for the slot of its number.
  void prefetch(const Row& row) const;
  void prefetch_slot(const Row& row) const;

private:
  std::vector<std::string> fields_;
  std::size_t lanes_;
  KeyNulls nulls_;
  KeyPositions positions_;
  std::string key_;
  IntKeyMap ints_;  // single-field Int keys seen: their lane by the number
};

}  // namespace kx
