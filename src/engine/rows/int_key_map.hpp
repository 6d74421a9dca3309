// IntKeyMap: a flat open-addressing map from 64-bit keys to 32-bit numbers, the
// keys held in the slots, so that a lookup touches one slot (and its neighbours)
// and nothing else. Not safe for concurrent writes; concurrent finds on a map no
// one changes are safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx {

class IntKeyMap {
public:
  // The number stored under `key`. A key not yet in the map is added with the
  // number 0 and `added` is set; the caller then stores its number through the
  // reference, which lasts until the next find_or_add.
  std::uint32_t& find_or_add(std::uint64_t key, bool& added);
  // The number stored under `key`, or null.
  const std::uint32_t* find(std::uint64_t key) const;
  std::size_t size() const { return count_; }
  // Room for `keys` keys without growing.
  void reserve(std::size_t keys);
  // Asks for the slot where a lookup of `key` starts, ahead of the lookup.
  void prefetch(std::uint64_t key) const;

private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t number = 0;
    bool used = false;
  };
  void grow(std::size_t slots);

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace kx
