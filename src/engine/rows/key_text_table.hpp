// KeyTextTable: numbers distinct key texts 0, 1, 2... in the order they were
// first added, in one flat open-addressing table. The keys live in one shared
// buffer, so adding a key costs no allocation of its own and a lookup touches
// one slot array and the key's bytes. Not safe for concurrent writes; concurrent
// finds on a table no one changes are safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The hash a KeyTextTable files `key` under; one who hashed a key already may
// hand it on.
std::uint64_t key_text_hash(std::string_view key);

class KeyTextTable {
public:
  // The number of `key`; a key not yet in the table is added under the next number
  // and `added` is set.
  std::uint32_t find_or_add(std::string_view key, bool& added);
  // The same with the key's hash given: `hash` must be key_text_hash(key).
  std::uint32_t find_or_add(std::string_view key, std::uint64_t hash, bool& added);
  // The number of `key`, or none.
  std::optional<std::uint32_t> find(std::string_view key) const;
  std::size_t size() const { return starts_.size(); }
  std::string_view key(std::uint32_t number) const;
  // Room for `keys` keys without growing the slot array.
  void reserve(std::size_t keys);

private:
  struct Slot {
    std::uint32_t tag = 0;     // high half of the key's hash
    std::uint32_t number = 0;  // the key's number + 1; 0 for an empty slot
  };
  std::size_t probe(std::string_view key, std::uint64_t hash) const;
  void grow(std::size_t slots);

  std::vector<Slot> slots_;
  std::string bytes_;                // the keys, one after another
  std::vector<std::size_t> starts_;  // where key n starts in bytes_; it ends where n + 1 starts
};

// Positions of rows by key text: the rows of key number k are
// positions[starts[k] .. starts[k + 1]), ascending. Immutable once built.
struct KeyRowIndex {
  KeyTextTable keys;
  std::vector<std::size_t> starts;
  std::vector<std::size_t> positions;

  // The positions of the rows with key `key`, ascending; empty for an unknown key.
  std::span<const std::size_t> rows_of(std::string_view key) const;
  // The same for key number `number` (below keys.size()).
  std::span<const std::size_t> rows_at(std::uint32_t number) const;
};

// Indexes rows 0..count-1 under key_of(i); a row whose key_of gives none is left
// out. The view key_of gives need only last until the next call.
KeyRowIndex key_row_index(std::size_t count, const std::function<std::optional<std::string_view>(std::size_t)>& key_of);

// A row left out of an index by number.
inline constexpr std::uint32_t kNoKeyNumber = ~std::uint32_t{0};

// Indexes rows 0..n-1 under the key numbers key_of_row gives them (below
// key_count, or kNoKeyNumber for a row left out); the key texts stay empty.
KeyRowIndex key_number_row_index(std::span<const std::uint32_t> key_of_row, std::size_t key_count);

}  // namespace kx
