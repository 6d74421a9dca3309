#include "nodes/analytics/partition_key.hpp"

#include <utility>

namespace kx {

namespace {

const Value kMissingPart = std::string();

const Value* part_value(const Value* v) { return v && !is_null(*v) ? v : &kMissingPart; }

std::uint64_t int_hash(std::int64_t value) {
  // The mixer of splitmix64: neighbouring numbers land far apart.
  std::uint64_t x = static_cast<std::uint64_t>(value);
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

std::uint32_t& TextPartitioner::int_slot(std::int64_t value) {
  if ((int_count_ + 1) * 2 > ints_.size()) {
    std::vector<IntSlot> old = std::exchange(ints_, std::vector<IntSlot>(std::max<std::size_t>(64, ints_.size() * 2)));
    const std::size_t mask = ints_.size() - 1;
    for (const IntSlot& slot : old) {
      if (slot.number == 0) continue;
      std::size_t at = int_hash(slot.value) & mask;
      while (ints_[at].number != 0) at = (at + 1) & mask;
      ints_[at] = slot;
    }
  }
  const std::size_t mask = ints_.size() - 1;
  for (std::size_t at = int_hash(value) & mask;; at = (at + 1) & mask) {
    IntSlot& slot = ints_[at];
    if (slot.number == 0) slot.value = value;
    if (slot.value == value) return slot.number;
  }
}

std::uint32_t TextPartitioner::partition_of(const Row& row, bool& added) {
  if (row.schema != positions_.schema) {
    positions_.schema = row.schema;
    positions_.at.clear();
    for (const std::string& field : fields_) positions_.at.push_back(schema_position(*row.schema, field));
  }
  std::uint32_t* known = nullptr;
  if (positions_.at.size() == 1) {
    if (const Value* v = row_value_at(row, positions_.at[0]); v && value_kind(*v) == ValueKind::Int) {
      known = &int_slot(std::get<std::int64_t>(*v));
      if (*known != 0) {
        added = false;
        return *known - 1;
      }
    }
  }
  key_.clear();
  for (const auto& at : positions_.at) row_key_add_part(key_, part_value(row_value_at(row, at)));
  const std::uint32_t number = keys_.find_or_add(key_, added);
  if (known) {
    *known = number + 1;
    ++int_count_;
  }
  return number;
}

}  // namespace kx
