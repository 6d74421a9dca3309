/*
 * KeyTextTable turns texts into dense numbers by linear probing, and KeyRowIndex groups row
 * positions by those numbers. key_row_index numbers the key of each row, lets key_number_row_index
 * sort the positions by counting, then moves the key table into the result. A slot leads to a
 * number, the number to an entry of starts_, and that to the key's bytes.
 */
#include "engine/rows/key_text_table.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <utility>

namespace kx {
namespace {

// The low bits choose the slot, so the high half gives a mostly independent check that avoids
// reading key bytes on a mismatch.
std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

}  // namespace

std::uint64_t key_text_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

// The last key has no successor and ends with the buffer. The view points into bytes_, so adding a
// key may invalidate it.
std::string_view KeyTextTable::key(std::uint32_t number) const {
  const std::size_t start = starts_[number];
  const std::size_t end = number + 1 < starts_.size() ? starts_[number + 1] : bytes_.size();
  return std::string_view(bytes_).substr(start, end - start);
}

// The slot holding `key`, or the empty slot where it would go.
std::size_t KeyTextTable::probe(std::string_view key, std::uint64_t hash) const {
  // Needs a non-empty array with at least one free slot, or the mask is wrong or the loop does not
  // end.
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t tag = tag_of(hash);
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.number == 0) return at;
    if (slot.tag == tag && this->key(slot.number - 1) == key) return at;
  }
}

void KeyTextTable::grow(std::size_t slots) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  const std::size_t mask = slots - 1;
  for (const Slot& slot : old) {
    if (slot.number == 0) continue;
    // A slot holds only the high half of the hash, so the full hash is computed again from the key
    // text.
    const std::uint64_t hash = key_text_hash(key(slot.number - 1));
    std::size_t at = hash & mask;
    while (slots_[at].number != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void KeyTextTable::reserve(std::size_t keys) {
  const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(16, keys * 2));
  if (wanted > slots_.size()) grow(wanted);
  starts_.reserve(keys);
}

std::uint32_t KeyTextTable::find_or_add(std::string_view key, bool& added) {
  return find_or_add(key, key_text_hash(key), added);
}

std::uint32_t KeyTextTable::find_or_add(std::string_view key, std::uint64_t hash, bool& added) {
  // Growing must come before the probe, because `slot` refers into the array. With 16 slots, eight
  // keys fit and the ninth makes it 32.
  if ((starts_.size() + 1) * 2 > slots_.size()) grow(std::max<std::size_t>(16, slots_.size() * 2));
  Slot& slot = slots_[probe(key, hash)];
  added = slot.number == 0;
  if (!added) return slot.number - 1;
  const auto number = static_cast<std::uint32_t>(starts_.size());
  starts_.push_back(bytes_.size());
  bytes_.append(key);
  slot = Slot{tag_of(hash), number + 1};
  return number;
}

std::optional<std::uint32_t> KeyTextTable::find(std::string_view key) const {
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[probe(key, key_text_hash(key))];
  if (slot.number == 0) return std::nullopt;
  return slot.number - 1;
}

std::span<const std::size_t> KeyRowIndex::rows_of(std::string_view key) const {
  const auto k = keys.find(key);
  if (!k) return {};
  return rows_at(*k);
}

std::span<const std::size_t> KeyRowIndex::rows_at(std::uint32_t number) const {
  return std::span<const std::size_t>(positions).subspan(starts[number], starts[number + 1] - starts[number]);
}

KeyRowIndex key_row_index(std::size_t count, const std::function<std::optional<std::string_view>(std::size_t)>& key_of) {
  KeyTextTable keys;
  keys.reserve(count);
  std::vector<std::uint32_t> key_of_row(count, kNoKeyNumber);
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::string_view> key = key_of(i);
    bool added = false;
    if (key) key_of_row[i] = keys.find_or_add(*key, added);
  }
  // keys.size() is read here, before the table is moved into the index.
  KeyRowIndex index = key_number_row_index(key_of_row, keys.size());
  index.keys = std::move(keys);
  return index;
}

KeyRowIndex key_number_row_index(std::span<const std::uint32_t> key_of_row, std::size_t key_count) {
  KeyRowIndex index;
  // Counts go one place to the right, so that the running sum turns them into starts. Key numbers
  // {1, 0, 1} with two keys give {0, 1, 2}, then {0, 1, 3}, and positions {1, 0, 2}.
  index.starts.assign(key_count + 1, 0);
  for (std::uint32_t k : key_of_row)
    if (k != kNoKeyNumber) ++index.starts[k + 1];
  for (std::size_t k = 1; k < index.starts.size(); ++k) index.starts[k] += index.starts[k - 1];
  index.positions.resize(index.starts.back());
  // One write cursor per key, so starts stays intact. Rows are visited in rising order, which
  // keeps each key's positions ascending.
  std::vector<std::size_t> next(index.starts.begin(), index.starts.end() - 1);
  for (std::size_t i = 0; i < key_of_row.size(); ++i)
    if (key_of_row[i] != kNoKeyNumber) index.positions[next[key_of_row[i]]++] = i;
  return index;
}

}  // namespace kx
