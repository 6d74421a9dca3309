/*
 * Numbers rows by their key and spreads them over lanes by that key. KeyRouter::lane_of leaves the
 * Int or the text hash it found in the RoutedRow, and TextPartitioner::partition_of takes it from
 * there instead of working it out again. Both keep field positions for the last row layout and a
 * map of Ints that skips the key text for numbers already met. groups_by_first_row puts the lanes'
 * separate groups back into input order.
 */
#include "nodes/analytics/partition_key.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/rows/row_prefetch.hpp"

namespace kx {

namespace {

const Value kMissingPart = std::string();

// Never returns null: a missing field, a Null and an empty String all yield the same key part.
const Value* part_value(const Value* v) { return v && !is_null(*v) ? v : &kMissingPart; }

void locate(KeyPositions& positions, const Row& row, const std::vector<std::string>& fields) {
  positions.schema = row.schema;
  positions.at.clear();
  for (const std::string& field : fields) positions.at.push_back(schema_position(*row.schema, field));
}

// The lane of a key text's hash. The hash is mixed again first: the lanes' own tables
// place keys by the low bits of the same hash, which must not be all alike in a lane.
std::uint32_t lane_of_hash(std::uint64_t h, std::size_t lanes) {
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  h ^= h >> 31;
  // Needs at least one lane; lane_of returns early for zero or one.
  return static_cast<std::uint32_t>(h % lanes);
}

}  // namespace

std::optional<std::int64_t> single_int_key(const Row& row, const RoutedRow& routed,
                                           std::span<const std::optional<std::size_t>> at) {
  if (routed.int_key) return routed.key;
  if (at.size() != 1) return std::nullopt;
  const Value* v = row_value_at(row, at[0]);
  if (!v || value_kind(*v) != ValueKind::Int) return std::nullopt;
  return std::get<std::int64_t>(*v);
}

std::uint32_t TextPartitioner::partition_of(const Row& row, const RoutedRow& routed, bool& added) {
  // A routed Int needs no positions, so a number already known is answered without looking at the
  // row's layout.
  if (!routed.int_key && row.schema != positions_.schema) locate(positions_, row, fields_);
  const std::optional<std::int64_t> int_key = single_int_key(row, routed, positions_.at);
  std::uint32_t* known = nullptr;
  if (int_key) {
    bool fresh = false;
    known = &ints_.find_or_add(static_cast<std::uint64_t>(*int_key), fresh);
    if (!fresh) {
      added = false;
      return *known;
    }
  }
  // Catches the case skipped above: a routed Int seen for the first time, whose text must now be
  // built.
  if (row.schema != positions_.schema) locate(positions_, row, fields_);
  key_.clear();
  for (const auto& at : positions_.at) row_key_add_part(key_, part_value(row_value_at(row, at)));
  // A new Int still goes through the text table, because the String of its digits may own the
  // partition already: String "7" gets 0, then Int 7 finds that text, gets 0 too and leaves
  // `added` false. A routed hash must be of this same text, so the router has to use the same
  // fields and KeyNulls::AsEmptyText.
  const std::uint32_t number = routed.key_hashed ? keys_.find_or_add(key_, static_cast<std::uint64_t>(routed.key), added)
                                                 : keys_.find_or_add(key_, added);
  if (known) *known = number;
  return number;
}

// First rows {0, 5} in lane 0 and {2} in lane 1 give lane 0 group 0, lane 1 group 0, lane 0 group
// 1.
std::vector<LaneGroup> groups_by_first_row(std::span<const std::span<const std::uint64_t>> first_rows) {
  std::vector<LaneGroup> groups;
  for (std::size_t lane = 0; lane < first_rows.size(); ++lane)
    for (std::size_t g = 0; g < first_rows[lane].size(); ++g)
      groups.push_back(LaneGroup{first_rows[lane][g], static_cast<std::uint32_t>(lane), static_cast<std::uint32_t>(g)});
  std::ranges::sort(groups, {}, &LaneGroup::first_row);
  return groups;
}

void KeyRouter::prefetch(const Row& row) const {
  // Only a hint, so an unfamiliar layout is skipped; lane_of finds the positions itself.
  if (row.schema != positions_.schema || positions_.at.size() != 1) return;
  if (const Value* v = row_value_at(row, positions_.at[0])) prefetch_to_read(v);
}

void KeyRouter::prefetch_slot(const Row& row) const {
  if (row.schema != positions_.schema || positions_.at.size() != 1) return;
  if (const Value* v = row_value_at(row, positions_.at[0]); v && value_kind(*v) == ValueKind::Int)
    ints_.prefetch(static_cast<std::uint64_t>(std::get<std::int64_t>(*v)));
}

std::uint32_t KeyRouter::lane_of(const Row& row, RoutedRow& routed) {
  if (row.schema != positions_.schema) locate(positions_, row, fields_);
  std::uint32_t* known = nullptr;
  // Both flags are cleared first, as the caller may pass a RoutedRow that still holds another
  // row's answer.
  routed.int_key = false;
  routed.key_hashed = false;
  if (positions_.at.size() == 1) {
    if (const Value* v = row_value_at(row, positions_.at[0]); v && value_kind(*v) == ValueKind::Int) {
      routed.int_key = true;
      routed.key = std::get<std::int64_t>(*v);
      // Comes after the number is stored, so a single lane still receives the Int key.
      if (lanes_ <= 1) return 0;
      bool fresh = false;
      known = &ints_.find_or_add(static_cast<std::uint64_t>(routed.key), fresh);
      if (!fresh) return *known;
    }
  }
  if (lanes_ <= 1) return 0;
  key_.clear();
  for (const auto& at : positions_.at) {
    const Value* v = row_value_at(row, at);
    row_key_add_part(key_, nulls_ == KeyNulls::Apart ? v : part_value(v));
  }
  const std::uint64_t hash = key_text_hash(key_);
  // An Int key keeps its number in `key`; the hash would overwrite it.
  if (!routed.int_key) {
    routed.key_hashed = true;
    routed.key = static_cast<std::int64_t>(hash);
  }
  // Ints are also placed by the hash of their text, not by their number, which keeps Int 7 and
  // String "7" in one lane.
  const std::uint32_t lane = lane_of_hash(hash, lanes_);
  if (known) *known = lane;
  return lane;
}

}  // namespace kx
