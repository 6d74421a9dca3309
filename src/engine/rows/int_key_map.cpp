/*
 * Collisions are resolved by linear probing over a slot array whose size is a power of two, so a
 * mask picks the slot. find_or_add grows the array before it probes, which leaves at least half
 * the slots empty and so ends each probe loop. Keys are not removed, so the first empty slot
 * proves a key absent.
 */
#include "engine/rows/int_key_map.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "engine/rows/row_prefetch.hpp"

namespace kx {
namespace {

std::uint64_t hash_of(std::uint64_t key) {
  // The mixer of splitmix64: neighbouring keys land far apart.
  key = (key ^ (key >> 30)) * 0xbf58476d1ce4e5b9ULL;
  key = (key ^ (key >> 27)) * 0x94d049bb133111ebULL;
  return key ^ (key >> 31);
}

}  // namespace

// `slots` must be a power of two above the key count. The old keys are distinct, so reinserting
// them needs no key comparison.
void IntKeyMap::grow(std::size_t slots) {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots));
  const std::size_t mask = slots - 1;
  for (const Slot& slot : old) {
    if (!slot.used) continue;
    std::size_t at = hash_of(slot.key) & mask;
    while (slots_[at].used) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void IntKeyMap::reserve(std::size_t keys) {
  // Twice the keys, rounded up: 100 keys ask for 200 and get 256 slots.
  const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(64, keys * 2));
  if (wanted > slots_.size()) grow(wanted);
}

std::uint32_t& IntKeyMap::find_or_add(std::uint64_t key, bool& added) {
  if ((count_ + 1) * 2 > slots_.size()) grow(std::max<std::size_t>(64, slots_.size() * 2));
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash_of(key) & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.used && slot.key == key) {
      added = false;
      return slot.number;
    }
    if (!slot.used) {
      slot = Slot{key, 0, true};
      ++count_;
      added = true;
      return slot.number;
    }
  }
}

void IntKeyMap::prefetch(std::uint64_t key) const {
  if (!slots_.empty()) prefetch_to_read(&slots_[hash_of(key) & (slots_.size() - 1)]);
}

const std::uint32_t* IntKeyMap::find(std::uint64_t key) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash_of(key) & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (!slot.used) return nullptr;
    if (slot.key == key) return &slot.number;
  }
}

}  // namespace kx
